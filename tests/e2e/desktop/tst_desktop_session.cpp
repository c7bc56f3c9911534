// The real client on a desktop with a tray: the icon appears and follows the connection, the
// window hides to the tray and comes back from its menu, a second start raises the first
// window, quitting (from the tray or by the system's end request) takes the tunnel down before
// the program ends, and a runtime that never confirms the disconnect keeps the client running.

#include "e2e/desktop/desktop_session.h"

#include <QTest>

#include <csignal>

using namespace brimlo::testing;

namespace {

constexpr int startTimeoutMs = 20000;

// The icon's colour, from a grab of the tray area: "green", "amber", "grey" for the grey
// badge, or "none" when no icon has been painted there.
QString iconColour(const QImage &icon) {
    int green = 0;
    int amber = 0;
    int grey = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y).toHsv();
            if (pixel.hsvSaturation() < 50 && pixel.value() >= 100 && pixel.value() <= 170)
                ++grey;
            if (pixel.hsvSaturation() < 140 || pixel.value() < 90)
                continue;
            if (pixel.hsvHue() >= 90 && pixel.hsvHue() <= 170)
                ++green;
            else if (pixel.hsvHue() >= 25 && pixel.hsvHue() <= 55)
                ++amber;
        }
    if (green > 40 && green > amber)
        return QStringLiteral("green");
    if (amber > 40)
        return QStringLiteral("amber");
    return grey > 40 ? QStringLiteral("grey") : QStringLiteral("none");
}

} // namespace

class DesktopSessionTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<XDesktop> m_desktop;

    QString trayColour(const QString &shotName) {
        const std::optional<XWindow> icon = m_desktop->trayIcon();
        if (!icon)
            return {};
        return iconColour(m_desktop->grab(shotName, icon->geometry));
    }

    // Opens the tray menu and picks an entry by counting up from the bottom (quit is 1, show 2,
    // the connection toggle 3), which holds whether or not an update entry is present.
    bool pickFromMenu(int fromBottom, const QString &shotName = {}) {
        m_desktop->pressOnIcon(3);
        // Generous: the client first brings the tray up to date, slow when the machine is busy.
        if (!QTest::qWaitFor([this] { return m_desktop->openMenu().has_value(); }, 15000))
            return false;
        if (!shotName.isEmpty()) {
            const XWindow menu = *m_desktop->openMenu();
            const std::optional<XWindow> icon = m_desktop->trayIcon();
            m_desktop->grab(shotName, menu.geometry.united(icon ? icon->geometry : QRect()).adjusted(-8, 0, 8, 8));
        }
        QStringList keys;
        for (int step = 0; step < fromBottom; ++step)
            keys.append(QStringLiteral("Up"));
        keys.append(QStringLiteral("Return"));
        m_desktop->keys(keys);
        return QTest::qWaitFor([this] { return !m_desktop->openMenu().has_value(); }, 15000);
    }

    bool waitForStart(ClientRun &client) {
        return QTest::qWaitFor(
            [&] {
                const std::optional<XWindow> window = m_desktop->mainWindow();
                return window && m_desktop->isViewable(window->id) && m_desktop->trayIcon().has_value();
            },
            startTimeoutMs);
    }

private Q_SLOTS:
    void initTestCase() {
        m_desktop = std::make_unique<XDesktop>();
        QVERIFY2(m_desktop->ready(), "Xvfb with trayer did not come up");
    }

    void cleanupTestCase() { m_desktop.reset(); }

    void windowHidesToTheTrayAndComesBack() {
        ClientRun client(*m_desktop, ClientRun::Runtime::recordedReal);
        client.start();
        QVERIFY2(waitForStart(client), "no window and tray icon");
        QTRY_COMPARE_WITH_TIMEOUT(trayColour(QStringLiteral("tray-disconnected")), QStringLiteral("grey"), 5000);
        const QString window = m_desktop->mainWindow()->id;

        m_desktop->requestClose(window);
        QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->isViewable(window), 5000);
        QTest::qWait(500);
        QCOMPARE(client.process().state(), QProcess::Running);
        QVERIFY(m_desktop->trayIcon());

        QVERIFY(pickFromMenu(2, QStringLiteral("tray-menu")));
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->isViewable(window), 5000);

        // A second start hands over to this client and ends; the hidden window comes forward.
        m_desktop->requestClose(window);
        QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->isViewable(window), 5000);
        QCOMPARE(client.startAgain(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->isViewable(window), 5000);
        QCOMPARE(client.runtimePids().size(), 1);
        QCOMPARE(client.process().state(), QProcess::Running);
    }

    void quitWhileConnectedTakesTheTunnelDownFirst() {
        ClientRun client(*m_desktop, ClientRun::Runtime::recordedReal);
        // A slow tunnel start, so the connecting icon can be seen.
        QFile profile(client.path(QStringLiteral("profile.json")));
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write(R"({"tunnel": {"start_ms": 2500, "stop_ms": 600}})");
        profile.close();
        client.setEnvironment(QStringLiteral("BRIMLO_RUNTIME_PROFILE"), profile.fileName());
        startUntilTheRuntimeAnswers(client);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(pickFromMenu(3));
        QTRY_COMPARE_WITH_TIMEOUT(trayColour(QStringLiteral("tray-connecting")), QStringLiteral("amber"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(trayColour(QStringLiteral("tray-connected")), QStringLiteral("green"), 10000);
        QVERIFY(client.methodsSent().contains(QStringLiteral("connect")));

        QVERIFY(pickFromMenu(1));
        endedWithTheTunnelDown(client);
    }

    // The session closing (SIGTERM) while connected runs the same quit as the tray's.
    void endRequestWhileConnectedQuitsCleanly() {
        ClientRun client(*m_desktop, ClientRun::Runtime::recordedReal);
        startUntilTheRuntimeAnswers(client);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(pickFromMenu(3));
        QTRY_COMPARE_WITH_TIMEOUT(trayColour(QStringLiteral("tray-before-end-request")), QStringLiteral("green"), 10000);

        ::kill(pid_t(client.process().processId()), SIGTERM);
        endedWithTheTunnelDown(client);
    }

private:
    // Starts the client and waits until its runtime has answered start-up, so the tray's
    // connection toggle acts.
    void startUntilTheRuntimeAnswers(ClientRun &client) {
        client.start();
        QVERIFY2(waitForStart(client), "no window and tray icon");
        QTRY_VERIFY_WITH_TIMEOUT(client.methodsSent().contains(QStringLiteral("initialize")), startTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(client.readFile(QStringLiteral("out.log")).count(QStringLiteral("\"id\":")) >= 2, 10000);
        QTest::qWait(300);
    }

    void endedWithTheTunnelDown(ClientRun &client) {
        QVERIFY2(client.process().waitForFinished(20000), "the client did not end after quit");
        QCOMPARE(client.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process().exitCode(), 0);
        // The disconnect goes out as "stop" and is confirmed before the program ends; retiring the
        // runtime at the end sends one more.
        const QStringList methods = client.methodsSent();
        const QStringList afterConnect = methods.mid(methods.lastIndexOf(QStringLiteral("connect")));
        QVERIFY2(afterConnect.count(QStringLiteral("stop")) >= 2, qPrintable(methods.join(QLatin1Char(' '))));
        // The disconnect was answered with the tunnel stopped before the program ended.
        QVERIFY(client.readFile(QStringLiteral("out.log")).contains(QStringLiteral("\"state\":\"stopped\"")));
        const QList<qint64> runtimes = client.runtimePids();
        QVERIFY(!runtimes.isEmpty());
        for (qint64 pid : runtimes)
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)), 5000);
    }

private Q_SLOTS:

    void unconfirmedDisconnectKeepsTheClientRunning() {
        // A runtime whose tunnel is up and whose disconnect never gets past "stopping".
        QFile script(qEnvironmentVariable("BRIMLO_SOURCE_DIR") + QStringLiteral("/tests/e2e/desktop/stuck_disconnect.json"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        ClientRun client(*m_desktop, ClientRun::Runtime::fake, script.readAll());
        client.start();
        QVERIFY2(waitForStart(client), "no window and tray icon");
        QTRY_COMPARE_WITH_TIMEOUT(trayColour(QStringLiteral("tray-stuck-connected")), QStringLiteral("green"), startTimeoutMs);
        const QString window = m_desktop->mainWindow()->id;
        m_desktop->requestClose(window);
        QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->isViewable(window), 5000);

        QVERIFY(pickFromMenu(1));
        QTRY_VERIFY_WITH_TIMEOUT(client.readFile(QStringLiteral("fake.log")).contains(QStringLiteral(" stop")), 10000);
        // The window comes back with the quit dialog, and the client keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop->isViewable(window), 10000);
        QTest::qWait(1500);
        QCOMPARE(client.process().state(), QProcess::Running);
        QVERIFY(m_desktop->trayIcon());
        m_desktop->grab(QStringLiteral("tray-after-failed-quit"), m_desktop->trayIcon()->geometry);
        m_desktop->grab(QStringLiteral("quit-failure"), m_desktop->mainWindow()->geometry);
    }

    // Without the shell host's helper (xprop off the path) the window still carries the frame
    // hint that GTK-style window managers colour their frame by: the window's own fallback.
    void frameHintWithoutTheShellHelper() {
        QTemporaryDir tools;
        QVERIFY(QFile::link(QStringLiteral("/usr/bin/tee"), tools.filePath(QStringLiteral("tee"))));
        ClientRun client(*m_desktop, ClientRun::Runtime::recordedReal);
        client.setEnvironment(QStringLiteral("PATH"), tools.path());
        client.start();
        QVERIFY2(waitForStart(client), "no window and tray icon");
        const QString window = m_desktop->mainWindow()->id;
        static const QRegularExpression hint(QStringLiteral("_GTK_THEME_VARIANT\\(UTF8_STRING\\) = \"(light|dark)\""));
        QTRY_VERIFY_WITH_TIMEOUT(
            hint.match(m_desktop->run(QStringLiteral("xprop"), {QStringLiteral("-id"), window,
                                                               QStringLiteral("_GTK_THEME_VARIANT")}))
                .hasMatch(),
            5000);
    }
};

QTEST_GUILESS_MAIN(DesktopSessionTest)
#include "tst_desktop_session.moc"
