// The look: the theme controller's set, the brightness each mode gives, the desktop followed
// live in mode system, the blend of a change, and the brightness handed to the window frame.

#include "look/theme.h"
#include "common/failures.h"
#include "support/controller_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

QCoro::Task<void> recordOrFail(QList<ThemeMode> *stored, bool fail, ThemeMode mode) {
    stored->append(mode);
    if (fail)
        throw StateError(QStringLiteral("无法保存客户端设置：磁盘已满"));
    co_return;
}

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // set: the same mode does nothing; a new one notifies at once and is then persisted, and a
    // failed write leaves the new mode in place.
    void controllerSetNotifiesThenPersists_data() {
        QTest::addColumn<bool>("writeFails");
        QTest::newRow("write succeeds") << false;
        QTest::newRow("write fails") << true;
    }
    void controllerSetNotifiesThenPersists() {
        QFETCH(bool, writeFails);
        QList<ThemeMode> stored;
        ThemeController controller(ThemeMode::system,
                                   [&](ThemeMode mode) { return recordOrFail(&stored, writeFails, mode); });
        QSignalSpy changes(&controller, &ThemeController::modeChanged);
        controller.set(ThemeMode::system);
        QCOMPARE(changes.count(), 0);
        QVERIFY(stored.isEmpty());

        controller.setMode(QStringLiteral("dark"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(controller.mode(), ThemeMode::dark);
        settle();
        QCOMPARE(stored, QList<ThemeMode>{ThemeMode::dark});
        QCOMPARE(controller.modeName(), QStringLiteral("dark"));

        controller.setMode(QStringLiteral("sepia"));
        QCOMPARE(controller.mode(), ThemeMode::dark);
    }

    void brightnessOfEachMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("desktopDark");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light on a dark desktop") << "light" << true << false;
        QTest::newRow("dark on a light desktop") << "dark" << false << true;
        QTest::newRow("system on a dark desktop") << "system" << true << true;
        QTest::newRow("system on a light desktop") << "system" << false << false;
    }
    void brightnessOfEachMode() {
        QFETCH(QString, mode);
        QFETCH(bool, desktopDark);
        QFETCH(bool, dark);
        ThemeController controller(*themeModeFromName(mode));
        DesktopLook desktop(DesktopLookValues{desktopDark, true, 1.0});
        Theme theme(controller, desktop, false);
        QCOMPARE(theme.dark(), dark);
        QCOMPARE(theme.background(), Palette::forBrightness(dark).background);
    }

    // In mode system a change of the desktop's brightness changes the look and reaches the
    // window frame once; in mode light it changes nothing.
    void systemModeFollowsTheDesktop() {
        ThemeController controller(ThemeMode::system);
        DesktopLook desktop(DesktopLookValues{false, true, 1.0});
        Theme theme(controller, desktop, false);
        QList<bool> frames;
        BrightnessWatcher watcher(theme, [&](bool dark) { frames.append(dark); });

        desktop.setValues(DesktopLookValues{true, true, 1.0});
        QVERIFY(theme.dark());
        QCOMPARE(theme.surface(), Palette::darkLook().surface);
        QCOMPARE(frames, QList<bool>{true});

        controller.set(ThemeMode::light);
        QCOMPARE(frames, (QList<bool>{true, false}));
        desktop.setValues(DesktopLookValues{false, true, 1.0});
        desktop.setValues(DesktopLookValues{true, true, 1.0});
        QVERIFY(!theme.dark());
        QCOMPARE(frames, (QList<bool>{true, false}));
    }

    // With motion the roles blend from the old look to the new one; with reduced motion, and
    // for the durations the views use, the change is immediate.
    void changeBlendsUnlessMotionIsReduced() {
        ThemeController controller(ThemeMode::light);
        DesktopLook desktop(DesktopLookValues{false, false, 1.0});
        Theme theme(controller, desktop, false);
        QCOMPARE(theme.pageFade(), 280);
        QCOMPARE(theme.quickFade(), 180);
        controller.set(ThemeMode::dark);
        QVERIFY(theme.dark());
        QCOMPARE(theme.background(), Palette::light().background);
        QTRY_COMPARE(theme.background(), Palette::darkLook().background);

        desktop.setValues(DesktopLookValues{false, true, 1.0});
        QCOMPARE(theme.pageFade(), 0);
        QCOMPARE(theme.quickFade(), 0);
        controller.set(ThemeMode::light);
        QCOMPARE(theme.background(), Palette::light().background);
    }

    void televisionSizes() {
        ThemeController controller;
        DesktopLook desktop;
        QCOMPARE(Theme(controller, desktop, false).iconButtonSize(), 44);
        QCOMPARE(Theme(controller, desktop, true).iconButtonSize(), 56);
    }

    void paletteRolesWithMeaning() {
        const Palette light = Palette::light();
        const Palette dark = Palette::darkLook();
        QCOMPARE(light.brand, QColor(0x35, 0x58, 0xE8));
        QCOMPARE(dark.brand, QColor(0x92, 0xAE, 0xFF));
        QCOMPARE(light.positive, QColor(0x0F, 0x8A, 0x5F));
        QCOMPARE(dark.positive, QColor(0x4D, 0xD4, 0xA5));
        QCOMPARE(light.warning, QColor(0x96, 0x64, 0x0A));
        QCOMPARE(dark.warning, QColor(0xF1, 0xBA, 0x63));
        QCOMPARE(light.danger, QColor(0xCE, 0x3A, 0x3C));
        QCOMPARE(dark.danger, QColor(0xFF, 0x74, 0x7C));
        QCOMPARE(light.limit, QColor(0x7C, 0x5C, 0xFC));
        QCOMPARE(dark.limit, QColor(0xB7, 0x9C, 0xFF));
        QCOMPARE(light.download, QColor(0x2B, 0x5C, 0xE7));
        QCOMPARE(dark.download, QColor(0x86, 0xAC, 0xFF));
        QCOMPARE(light.upload, QColor(0x0E, 0x93, 0x88));
        QCOMPARE(dark.upload, QColor(0x4F, 0xD2, 0xC2));
    }
};

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
