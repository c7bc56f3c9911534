// The window component's own frame colouring, the fallback when the shell host cannot colour
// the frame: what Qt draws itself takes the look's palette, each change replacing the last,
// and a platform without an X11 window manager gets no frame hint.

#include "desktop/qt_window_host.h"
#include "support/async_test.h"

#include <QGuiApplication>
#include <QWindow>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

class QtWindowHostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frameFollowsTheBrightness() {
        QWindow window;
        QtWindowHost host;
        host.attach(&window);
        QList<WindowBrightness> asked;
        host.setFramePalette([&asked](WindowBrightness brightness) {
            asked.append(brightness);
            return QPalette(brightness == WindowBrightness::dark ? QColor(0x10, 0x12, 0x18) : QColor(0xF4, 0xF6, 0xFB));
        });

        runTask(host.setFrameBrightness(WindowBrightness::dark));
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(0x10, 0x12, 0x18));
        QCOMPARE(host.frameBrightness(), QStringLiteral("dark"));
        runTask(host.setFrameBrightness(WindowBrightness::light));
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window), QColor(0xF4, 0xF6, 0xFB));
        QCOMPARE(host.frameBrightness(), QStringLiteral("light"));
        QCOMPARE(asked, QList<WindowBrightness>({WindowBrightness::dark, WindowBrightness::light}));
        // Offscreen there is no window manager to hint.
        QVERIFY(!host.frameHintSet());
    }

    void noWindowIsAnError() {
        QtWindowHost host;
        bool failed = false;
        try {
            runTask(host.setFrameBrightness(WindowBrightness::dark));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
    }
};

QTEST_MAIN(QtWindowHostTest)
#include "tst_qt_window_host.moc"
