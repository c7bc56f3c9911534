// The tray controller against a scripted tray and window: what the tray shows for each state,
// the order and de-duplication of tray updates, the right-click wait, menu clicks on a stale
// menu, the window's visibility reports and the start-up set-up.

#include "support/task_outcome.h"
#include "unit/desktop/tray_fixture.h"

#include "copy/client_copy.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;


class TrayControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a state and what the tray must show: tooltip, menu keys with "|" for
    // separators, the toggle's label and enabled state, the update item's label, empty when there
    // is none, and the icon name.
    void showsTheStateInTooltipMenuAndIcon_data() {
        QTest::addColumn<TraySnapshot>("state");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("toggleLabel");
        QTest::addColumn<bool>("toggleEnabled");
        QTest::addColumn<QString>("updateLabel");
        QTest::addColumn<QString>("icon");

        // The two menus differ only in the toggle at index 1, connect or disconnect.
        const QStringList plain{"status", "connect", "|", "show", "|", "quit"};
        const QStringList connected{"status", "disconnect", "|", "show", "|", "quit"};
        QTest::newRow("disconnected") << snapshot(ConnectionPhase::disconnected) << "Brimlo · 未连接" << plain << "连接"
                                      << true << "" << "tray_disconnected";
        QTest::newRow("connected through a host")
            << snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")) << "Brimlo · 已连接 · 香港 01" << connected
            << "断开" << true << "" << "tray_connected";
        // Without a host name the tooltip has no host part after the phase.
        QTest::newRow("connecting without host") << snapshot(ConnectionPhase::connecting, QString()) << "Brimlo · 正在连接"
                                                 << connected << "断开" << true << "" << "tray_connecting";
        // Disconnecting uses the connecting icon and offers connect disabled.
        QTest::newRow("disconnecting offers a disabled connect")
            << snapshot(ConnectionPhase::disconnecting, QStringLiteral("东京"), false) << "Brimlo · 正在断开 · 东京" << plain
            << "连接" << false << "" << "tray_connecting";
        // An available update adds a show-update item between its own separators and leaves the
        // tooltip as it is.
        QTest::newRow("update available")
            << snapshot(ConnectionPhase::disconnected, QStringLiteral("-"), true, ClientUpdateLevel::available,
                        QStringLiteral("2.1.0"))
            << "Brimlo · 未连接" << QStringList{"status", "connect", "|", "show-update", "|", "show", "|", "quit"} << "连接"
            << true << "更新到 Brimlo 2.1.0" << "tray_disconnected";
        // A required update replaces the tooltip with its own text even while connected, while the
        // menu and icon still follow the phase.
        QTest::newRow("update required whatever the phase")
            << snapshot(ConnectionPhase::connected, QStringLiteral("香港 01"), true, ClientUpdateLevel::required,
                        QStringLiteral("3.0.0"))
            << "Brimlo · 需要更新后才能继续使用"
            << QStringList{"status", "disconnect", "|", "show-update", "|", "show", "|", "quit"} << "断开" << true
            << "需要更新到 Brimlo 3.0.0" << "tray_connected";
    }

    void showsTheStateInTooltipMenuAndIcon() {
        QFETCH(TraySnapshot, state);
        QFETCH(QString, tooltip);
        QFETCH(QStringList, keys);
        QFETCH(QString, toggleLabel);
        QFETCH(bool, toggleEnabled);
        QFETCH(QString, updateLabel);
        QFETCH(QString, icon);
        Fixture fixture;
        // Start-up shows a disconnected state, so only rows with another icon expect a setIcon
        // entry.
        fixture.start(snapshot(ConnectionPhase::disconnected, QStringLiteral("-"), false));
        fixture.controller.apply(state);
        runTask(fixture.controller.drainTray());

        QCOMPARE(fixture.script.entries(QStringLiteral("tray.setToolTip")).last(), QStringLiteral("tray.setToolTip ") + tooltip);
        QCOMPARE(menuKeys(fixture.tray.menu), keys);
        // Index 1 is the toggle in every row, right after the status line at index 0.
        const TrayMenuItem toggle = fixture.tray.menu.at(1);
        QCOMPARE(toggle.label, toggleLabel);
        QCOMPARE(!toggle.disabled, toggleEnabled);
        QVERIFY(fixture.tray.menu.first().disabled);
        // The status line is always disabled and carries trayStatusLine's text for the state.
        QCOMPARE(fixture.tray.menu.first().label, trayStatusLine(state));
        // Rows without a show-update key expect an empty label from item().
        QCOMPARE(fixture.tray.item(QStringLiteral("show-update")).label, updateLabel);
        QCOMPARE(fixture.tray.item(QStringLiteral("show")).label, ClientCopy::text(u"tray_show"));
        QCOMPARE(fixture.tray.item(QStringLiteral("quit")).label, ClientCopy::text(u"tray_quit"));
        // value(0) gives an empty string when no setIcon entry was logged.
        const QString iconLine = fixture.script.entries(QStringLiteral("tray.setIcon")).value(0);
        // The disconnected icon is already shown since start-up and is not set again.
        if (icon == QLatin1String("tray_disconnected"))
            QVERIFY(iconLine.isEmpty());
        else
            QVERIFY2(iconLine.contains(QStringLiteral("/") + icon + QStringLiteral(".")), qPrintable(iconLine));
    }

    void twoQuickSnapshotsApplyInOrder() {
        Fixture fixture;
        fixture.start();
        // hold() keeps the scripted tray calls from completing, so the second snapshot arrives
        // while the first is still pending.
        fixture.script.hold();
        fixture.controller.apply(snapshot(ConnectionPhase::connecting, QStringLiteral("香港 01")));
        fixture.controller.apply(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        // With an update pending, the controller reports it is not in sync.
        QVERIFY(!fixture.controller.isInSync());
        fixture.script.release();
        runTask(fixture.controller.drainTray());

        // Both tooltips are applied in order; the older one is not skipped in favour of the newer.
        QCOMPARE(fixture.script.entries(QStringLiteral("tray.setToolTip")),
                 (QStringList{"tray.setToolTip Brimlo · 正在连接 · 香港 01", "tray.setToolTip Brimlo · 已连接 · 香港 01"}));
        QVERIFY(fixture.script.entries(QStringLiteral("tray.setIcon")).last().contains(QStringLiteral("tray_connected")));
        QVERIFY(fixture.controller.isInSync());
    }

    void sameSnapshotIsNotReappliedUnlessTheLastFailed() {
        Fixture fixture;
        const TraySnapshot connected = snapshot(ConnectionPhase::connected, QStringLiteral("香港 01"));
        fixture.start(connected);
        // Applying the state the tray started with is a repeat and logs nothing.
        fixture.controller.apply(connected);
        runTask(fixture.controller.drainTray());
        QVERIFY(fixture.script.log.isEmpty());

        // A failed update keeps the old contents, raises the flag, and the same request retries it.
        const TraySnapshot disconnected = snapshot(ConnectionPhase::disconnected);
        // Failing the tooltip call fails the whole update for the disconnected state.
        fixture.script.failing.insert(QStringLiteral("tray.setToolTip"));
        fixture.controller.apply(disconnected);
        runTask(fixture.controller.drainTray());
        QVERIFY(fixture.controller.failed());
        QVERIFY(!fixture.controller.isInSync());
        // item() looks up by key, so finding a disconnect item shows the connected menu is still
        // in place.
        QCOMPARE(fixture.tray.item(QStringLiteral("disconnect")).key, QStringLiteral("disconnect"));

        fixture.script.failing.clear();
        fixture.script.log.clear();
        // The same snapshot is applied again because the last attempt failed; a repeat after a
        // success would be dropped.
        fixture.controller.apply(disconnected);
        runTask(fixture.controller.drainTray());
        QCOMPARE(fixture.script.entries(QStringLiteral("tray.setToolTip")), QStringList{"tray.setToolTip Brimlo · 未连接"});
        QVERIFY(fixture.controller.isInSync());

        // Focusing the window is the other retry.
        fixture.script.failing.insert(QStringLiteral("tray.setContextMenu"));
        fixture.controller.apply(connected);
        runTask(fixture.controller.drainTray());
        QVERIFY(fixture.controller.failed());
        fixture.script.failing.clear();
        // windowFocused alone, with no new snapshot, retries the failed update.
        fixture.controller.windowFocused();
        runTask(fixture.controller.drainTray());
        QVERIFY(fixture.controller.isInSync());
        QCOMPARE(fixture.tray.item(QStringLiteral("disconnect")).key, QStringLiteral("disconnect"));
    }

    // A new host or an update level changes the tooltip but not the icon while the phase stays
    // connected.
    void iconIsSetOnlyWhenItsStateChanges() {
        Fixture fixture;
        fixture.start(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        fixture.controller.apply(snapshot(ConnectionPhase::connected, QStringLiteral("东京")));
        fixture.controller.apply(snapshot(ConnectionPhase::connected, QStringLiteral("东京"), true,
                                          ClientUpdateLevel::available, QStringLiteral("2.0.0")));
        runTask(fixture.controller.drainTray());
        // One tooltip per snapshot, yet no icon set, since both stay connected.
        QCOMPARE(fixture.script.entries(QStringLiteral("tray.setToolTip")).size(), 2);
        QVERIFY(fixture.script.entries(QStringLiteral("tray.setIcon")).isEmpty());

        // Connecting and disconnecting share one icon.
        fixture.controller.apply(snapshot(ConnectionPhase::disconnecting, QStringLiteral("东京")));
        fixture.controller.apply(snapshot(ConnectionPhase::connecting, QStringLiteral("东京")));
        runTask(fixture.controller.drainTray());
        // Only the first of the pair sets an icon; the second needs none.
        QCOMPARE(fixture.script.entries(QStringLiteral("tray.setIcon")).size(), 1);
    }

    // A snapshot applied before bootstrap is ignored: the tray keeps the start-up menu and plain
    // tooltip.
    void snapshotsBeforeStartUpAreDropped() {
        Fixture fixture;
        fixture.controller.apply(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        runTask(fixture.controller.bootstrap(WindowBrightness::dark));
        QCOMPARE(menuKeys(fixture.tray.menu), (QStringList{"show", "|", "quit"}));
        QCOMPARE(fixture.script.entries(QStringLiteral("tray.setToolTip")), QStringList{"tray.setToolTip Brimlo"});
        // The first snapshot after start-up installs the full menu, even one equal to the default.
        fixture.controller.bind(fixture.actions(), TraySnapshot{});
        runTask(fixture.controller.drainTray());
        QCOMPARE(menuKeys(fixture.tray.menu), (QStringList{"status", "connect", "|", "show", "|", "quit"}));
    }

    // openContextMenu waits for queued updates, so the menu that pops up matches the latest state.
    void rightClickShowsTheMenuOnlyOnceInSync() {
        Fixture fixture;
        fixture.start();
        fixture.script.hold();
        fixture.controller.apply(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        auto opened = trackTask(fixture.controller.openContextMenu());
        // While the tray calls are held, the right click stays unfinished and nothing has popped
        // up.
        QVERIFY(!opened->finished);
        QVERIFY(!fixture.tray.poppedUp);
        fixture.script.release();
        runTask(fixture.controller.drainTray());
        QTRY_VERIFY(opened->finished);
        QVERIFY(fixture.tray.poppedUp);
        // The popped-up menu is the connected one, with disconnect as its toggle.
        QCOMPARE(menuKeys(*fixture.tray.poppedUp).value(1), QStringLiteral("disconnect"));
    }

    void rightClickRetriesAFailedUpdateFirst() {
        Fixture fixture;
        fixture.start();
        fixture.script.failing.insert(QStringLiteral("tray.setContextMenu"));
        fixture.controller.apply(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        runTask(fixture.controller.drainTray());
        QVERIFY(fixture.controller.failed());
        fixture.script.failing.clear();
        // openContextMenu retries the failed update itself before popping up, without another
        // apply.
        runTask(fixture.controller.openContextMenu());
        QVERIFY(fixture.tray.poppedUp);
        QCOMPARE(menuKeys(*fixture.tray.poppedUp).value(1), QStringLiteral("disconnect"));
    }

    void rightClickGivesUpAfterFourWaits() {
        Fixture fixture;
        fixture.start();
        fixture.script.asynchronous = true;
        // Every tray update brings a newer request, so the tray settles only once these stop;
        // a right click that kept waiting would see it settle and show the menu.
        int requests = 0;
        // Each tooltip call applies a newer snapshot until twelve have been made, keeping the tray
        // busy longer than the right click waits.
        fixture.script.onCall = [&](const QString &name) {
            if (name == QLatin1String("tray.setToolTip") && requests < 12)
                fixture.controller.apply(snapshot(ConnectionPhase::connected, QString::number(++requests)));
        };
        fixture.controller.apply(snapshot(ConnectionPhase::connected));
        auto opened = trackTask(fixture.controller.openContextMenu());
        QTRY_VERIFY(opened->finished);
        // The right click finishes without error even though it gave up.
        QVERIFY(opened->succeeded());
        QTRY_COMPARE(requests, 12);
        runTask(fixture.controller.drainTray());
        // After the twelve requests stop, the tray catches up and is in sync, yet no menu popped
        // up because the right click had already given up.
        QVERIFY(fixture.controller.isInSync());
        QVERIFY(!fixture.tray.poppedUp);
    }

    void menuClicksActOnlyOnTheMenuShown() {
        Fixture fixture;
        fixture.start();
        // The connect id from the start-up menu no longer names a shown item once the connected
        // menu replaces it.
        const int staleConnect = fixture.tray.item(QStringLiteral("connect")).id;
        fixture.controller.apply(snapshot(ConnectionPhase::connected, QStringLiteral("香港 01")));
        runTask(fixture.controller.drainTray());
        // The connect item of the older menu is gone.
        runTask(fixture.controller.handleMenuClick(staleConnect));
        // No controller action runs for the stale id.
        QVERIFY(fixture.script.entries(QStringLiteral("controller.")).isEmpty());

        // While an update is still queued the menu may not match the state: no connection change.
        fixture.script.hold();
        fixture.controller.apply(snapshot(ConnectionPhase::disconnected));
        // A disconnect click while a disconnected snapshot is still queued runs nothing.
        fixture.click(QStringLiteral("disconnect"));
        QVERIFY(fixture.script.entries(QStringLiteral("controller.")).isEmpty());
        fixture.script.release();
        runTask(fixture.controller.drainTray());

        fixture.click(QStringLiteral("connect"));
        // Once in sync, connect runs once and leaves the window hidden.
        QCOMPARE(fixture.script.entries(QStringLiteral("controller.")), QStringList{"controller.connect"});
        QVERIFY(!fixture.window.visible);

        // A connect that fails brings the window forward so its issue can be read.
        fixture.connectFails = true;
        fixture.click(QStringLiteral("connect"));
        QTRY_VERIFY(fixture.window.visible);
    }

    void showUpdateOpensTheWindowThenTheUpdatePage() {
        Fixture fixture;
        fixture.start(snapshot(ConnectionPhase::disconnected, QStringLiteral("-"), true, ClientUpdateLevel::available,
                               QStringLiteral("2.0.0")));
        fixture.click(QStringLiteral("show-update"));
        // The window is shown, focused and reported foreground before the update page is opened.
        QCOMPARE(fixture.script.log,
                 (QStringList{"window.show", "window.focus", "controller.setForeground", "controller.openUpdatePage"}));
    }

    // The foreground is reported only on a change: show gives true, focus adds nothing, two
    // minimizes give one false, a left press on the minimized window gives true, close gives
    // false, restore gives true.
    void visibilityIsReportedOncePerChange() {
        Fixture fixture;
        fixture.start();
        fixture.click(QStringLiteral("show"));
        fixture.controller.windowFocused();
        fixture.controller.windowMinimized();
        fixture.controller.windowMinimized();
        // Marking the window minimized makes the left press restore it, which the log then shows.
        fixture.window.minimized = true;
        fixture.controller.trayLeftPressed();
        QTRY_COMPARE(fixture.foreground, (QList<bool>{true, false, true}));
        QVERIFY(fixture.script.log.startsWith(QStringLiteral("window.show")));
        QVERIFY(fixture.script.log.contains(QStringLiteral("window.restore")));
        fixture.controller.windowCloseRequested();
        QTRY_COMPARE(fixture.foreground, (QList<bool>{true, false, true, false}));
        QVERIFY(!fixture.window.visible);
        fixture.controller.windowRestored();
        QCOMPARE(fixture.foreground, (QList<bool>{true, false, true, false, true}));
    }

    // Rows give the shell host's answer to frame colouring: true means the host did it, while
    // false or any non-boolean answer makes the window colour its own frame.
    void startUpPreparesTheWindowThenTheTray_data() {
        QTest::addColumn<QVariant>("hostAnswer");
        QTest::addColumn<QStringList>("frameSteps");
        QTest::newRow("host colours the frame") << QVariant(true) << QStringList{};
        QTest::newRow("host declines") << QVariant(false) << QStringList{"window.setFrameBrightness dark"};
        QTest::newRow("host answers no boolean") << QVariant(QStringLiteral("yes")) << QStringList{"window.setFrameBrightness dark"};
    }

    void startUpPreparesTheWindowThenTheTray() {
        QFETCH(QVariant, hostAnswer);
        QFETCH(QStringList, frameSteps);
        Fixture fixture;
        fixture.brightnessAnswer = hostAnswer;
        runTask(fixture.controller.bootstrap(WindowBrightness::dark));
        // Bootstrap first prepares the window at 960x600 with a 720x480 minimum, before any frame
        // or tray step.
        QStringList expected{"window.prepare 960x600 min 720x480 Brimlo"};
        expected += frameSteps;
        expected += QStringList{"tray.setIcon " + trayIconFile(QStringLiteral("disconnected")), "tray.setToolTip Brimlo",
                                "tray.setContextMenu show,|,quit", "window.setPreventClose true"};
        QCOMPARE(fixture.script.log, expected);
        // The host was asked with a map whose dark entry is true.
        QCOMPARE(fixture.shell.lastArgument.toMap().value(QStringLiteral("dark")), QVariant(true));
        QVERIFY(fixture.controller.isInitialized());
        QVERIFY(fixture.tray.listener && fixture.window.listener);

        // Later calls change nothing; the brightness recorded first stays.
        runTask(fixture.controller.bootstrap(WindowBrightness::light));
        QCOMPARE(fixture.script.log, expected);
        QCOMPARE(fixture.controller.currentBrightness(), std::optional(WindowBrightness::dark));
    }

    // With no failing step the brightness channel fails before any icon exists; a failing menu
    // call comes after the icon was set.
    void failedStartUpUndoesItsSteps_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("iconShown");
        QTest::newRow("brightness channel") << QString() << false;
        QTest::newRow("tray menu") << QStringLiteral("tray.setContextMenu") << true;
    }

    void failedStartUpUndoesItsSteps() {
        QFETCH(QString, failing);
        QFETCH(bool, iconShown);
        Fixture fixture;
        fixture.brightnessFails = failing.isEmpty();
        if (!failing.isEmpty())
            fixture.script.failing.insert(failing);
        auto started = trackTask(fixture.controller.bootstrap(WindowBrightness::light));
        QTRY_VERIFY(started->finished);
        QVERIFY(started->error);
        QVERIFY(!fixture.controller.isInitialized());
        // No listeners stay attached and closing is no longer prevented.
        QVERIFY(!fixture.tray.listener && !fixture.window.listener);
        QVERIFY(!fixture.window.preventClose);
        // An icon that was shown is removed again.
        QCOMPARE(fixture.script.log.contains(QStringLiteral("tray.destroy")), iconShown);
        fixture.controller.apply(snapshot(ConnectionPhase::connected));
        // After a failed start-up a snapshot is dropped as before bootstrap, so no state tooltip
        // appears.
        QVERIFY(fixture.script.entries(QStringLiteral("tray.setToolTip Brimlo ·")).isEmpty());
    }

    void brightnessChangesFollowTheTheme() {
        Fixture fixture;
        fixture.start();
        fixture.brightnessAnswer = false;
        fixture.controller.setBrightness(WindowBrightness::dark);
        fixture.controller.setBrightness(WindowBrightness::dark);
        // The second identical change is ignored, leaving a single frame step.
        QTRY_COMPARE(fixture.script.entries(QStringLiteral("window.setFrameBrightness")),
                     QStringList{"window.setFrameBrightness dark"});
        // A failing channel is ignored for later changes.
        fixture.brightnessFails = true;
        fixture.controller.setBrightness(WindowBrightness::light);
        // With the channel failing, setBrightness still records light and does not throw.
        QCOMPARE(fixture.controller.currentBrightness(), std::optional(WindowBrightness::light));
    }

    // Without a tray area bootstrap still succeeds and makes no tray call; close then quits in
    // full, running the network step once and destroying the window.
    void withoutATrayTheWindowStillWorksAndCloseQuits() {
        Fixture fixture;
        fixture.tray.available = false;
        runTask(fixture.controller.bootstrap(WindowBrightness::light));
        QVERIFY(fixture.controller.isInitialized());
        QVERIFY(!fixture.controller.hasTray());
        QVERIFY(fixture.script.entries(QStringLiteral("tray.")).isEmpty());
        fixture.controller.bind(fixture.actions(), snapshot(ConnectionPhase::connected));
        fixture.controller.windowCloseRequested();
        QTRY_VERIFY(fixture.script.log.contains(QStringLiteral("window.destroy")));
        QCOMPARE(fixture.script.entries(QStringLiteral("controller.prepareQuit")).size(), 1);
        QVERIFY(fixture.script.entries(QStringLiteral("tray.")).isEmpty());
    }

    // A panel that starts after the client (autostart races the panel at log-in).
    void aTrayThatAppearsLaterGetsTheIconAndCloseHidesAgain() {
        Fixture fixture;
        fixture.tray.available = false;
        runTask(fixture.controller.bootstrap(WindowBrightness::light));
        fixture.controller.bind(fixture.actions(), snapshot(ConnectionPhase::connected));
        QVERIFY(fixture.script.entries(QStringLiteral("tray.")).isEmpty());

        fixture.controller.trayBecameAvailable();
        // An announcement while the area is still missing does nothing.
        QVERIFY(fixture.script.entries(QStringLiteral("tray.")).isEmpty()); // still no area: nothing

        fixture.tray.available = true;
        fixture.controller.trayBecameAvailable();
        fixture.controller.trayBecameAvailable(); // a second announcement adds nothing
        // Once the area exists the tray is built from the bound connected state, not from the
        // start-up default.
        runTask(fixture.controller.drainTray());
        QVERIFY(fixture.controller.hasTray());
        QVERIFY(fixture.script.entries(QStringLiteral("tray.setIcon")).last().contains(QStringLiteral("tray_connected")));
        QVERIFY(fixture.script.entries(QStringLiteral("tray.setToolTip")).last().startsWith(
            QStringLiteral("tray.setToolTip Brimlo · 已连接")));

        fixture.controller.windowCloseRequested();
        // With a tray now present, close hides the window instead of quitting.
        QTRY_VERIFY(fixture.script.log.contains(QStringLiteral("window.hide")));
        QVERIFY(!fixture.script.log.contains(QStringLiteral("window.destroy")));
        QVERIFY(fixture.script.entries(QStringLiteral("controller.prepareQuit")).isEmpty());
    }
};

QTEST_MAIN(TrayControllerTest)
#include "tst_tray_controller.moc"
