// The quit sequence over the scripted tray and window: one network step however often quit is
// pressed, the window kept while a quit runs, and both failure roads leaving the client usable.

#include "support/task_outcome.h"
#include "unit/desktop/tray_fixture.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

class QuitFlowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void doubleQuitRunsTheNetworkStepOnce() {
        Fixture fixture;
        fixture.start(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        // The gate keeps the network step from finishing until complete(), so the two quit
        // requests overlap.
        fixture.prepareGate.emplace();
        auto first = trackTask(fixture.controller.quit());
        // The second request comes through the tray's quit item while the first still waits at the
        // gate.
        auto second = trackTask(fixture.controller.handleMenuClick(fixture.tray.item(QStringLiteral("quit")).id));
        // A close request while the quit runs leaves the window where it is.
        fixture.controller.windowCloseRequested();
        // The first quit cannot finish before the gate opens, which shows the close request did
        // not end it.
        QVERIFY(!first->finished);
        fixture.prepareGate->complete();
        QTRY_VERIFY(first->finished && second->finished);
        QVERIFY(first->succeeded());
        // Two quits ran but the log holds one network step, then the tray removed before the
        // window.
        QCOMPARE(fixture.script.log, (QStringList{"controller.prepareQuit", "tray.destroy", "window.destroy"}));

        // Once past the network step a further quit has nothing to do.
        runTask(fixture.controller.quit());
        QCOMPARE(fixture.script.entries(QStringLiteral("controller.prepareQuit")).size(), 1);
    }

    void failedNetworkStepKeepsTheClientRunning() {
        Fixture fixture;
        fixture.start(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        // The network step fails with the message checked below, before anything is destroyed.
        fixture.prepareQuitFails = true;
        auto quitting = trackTask(fixture.controller.quit());
        QTRY_VERIFY(quitting->finished);
        QCOMPARE(quitting->errorText(), QStringLiteral("系统网络尚未恢复"));
        QVERIFY(fixture.script.entries(QStringLiteral("tray.destroy")).isEmpty());
        QVERIFY(fixture.script.entries(QStringLiteral("window.destroy")).isEmpty());
        QVERIFY(fixture.window.visible);
        // The coordinator is no longer under way, so the retry below starts a new quit rather than
        // joining a finished one.
        QVERIFY(!fixture.controller.quitCoordinator().isUnderWay());

        // The close button hides again, and the quit dialog's retry runs the network step anew.
        fixture.controller.windowCloseRequested();
        QTRY_VERIFY(!fixture.window.visible);
        fixture.prepareQuitFails = false;
        runTask(fixture.controller.quit());
        QCOMPARE(fixture.script.entries(QStringLiteral("controller.prepareQuit")).size(), 2);
        // The successful retry ends with the window destroyed.
        QVERIFY(fixture.script.log.endsWith(QStringLiteral("window.destroy")));
    }

    // Each row names the destroy step that is made to fail.
    void failedDestroyRestoresTheTrayAndRepeatsTheNetworkStep_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("tray icon") << QStringLiteral("tray.destroy");
        QTest::newRow("window") << QStringLiteral("window.destroy");
    }

    void failedDestroyRestoresTheTrayAndRepeatsTheNetworkStep() {
        QFETCH(QString, failing);
        Fixture fixture;
        fixture.start(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        fixture.script.failing.insert(failing);
        auto quitting = trackTask(fixture.controller.quit());
        QTRY_VERIFY(quitting->finished);
        QVERIFY(quitting->error);

        const QStringList log = fixture.script.log;
        const qsizetype failedAt = log.indexOf(failing);
        // The log after the failed step holds the recovery, read entry by entry below.
        const QStringList after = log.mid(failedAt + 1);
        // The tray is rebuilt first for the connected state, icon then tooltip then full menu,
        // because the tray was already removed when the window step fails.
        QCOMPARE(after.value(0), QStringLiteral("tray.setIcon ") + trayIconFile(QStringLiteral("connected")));
        QCOMPARE(after.value(1), QStringLiteral("tray.setToolTip Brimlo · 已连接 · 香港 01"));
        QCOMPARE(after.value(2), QStringLiteral("tray.setContextMenu status,disconnect,|,show,|,quit"));
        // Then the window is shown and focused, the foreground is reported, and only last is the
        // failure reported.
        QCOMPARE(after.mid(3), (QStringList{"window.show", "window.focus", "controller.setForeground",
                                            "controller.reportPlatformQuitFailure"}));
        QVERIFY(fixture.controller.isInSync());
        QVERIFY(!fixture.controller.quitCoordinator().isUnderWay());

        fixture.script.failing.clear();
        runTask(fixture.controller.quit());
        // After a failed destroy the retry runs the network step a second time, unlike the double
        // quit where it ran once.
        QCOMPARE(fixture.script.entries(QStringLiteral("controller.prepareQuit")).size(), 2);
    }
};

QTEST_MAIN(QuitFlowTest)
#include "tst_quit_flow.moc"
