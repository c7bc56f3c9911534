// The capture-mode and routing-mode selectors against a controller on scripted replies.

#include "screens/home/mode_controls_view_model.h"
#include "support/async_test.h"
#include "support/controller_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

class ModeControlsViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void optionsInOrder() {
        ModeControlsViewModel controls;
        const QVariantList capture = controls.captureOptions();
        QCOMPARE(capture.at(0).toMap().value("value").toString(), QStringLiteral("system_proxy"));
        QCOMPARE(capture.at(0).toMap().value("label").toString(), QStringLiteral("系统代理"));
        QCOMPARE(capture.at(1).toMap().value("label").toString(), QStringLiteral("TUN 模式"));
        const QVariantList routing = controls.routingOptions();
        QCOMPARE(routing.at(0).toMap().value("label").toString(), QStringLiteral("智能分流"));
        QCOMPARE(routing.at(1).toMap().value("label").toString(), QStringLiteral("全局代理"));
    }

    void choosingTheCurrentValueCallsNothing() {
        ControllerHarness harness;
        harness.identity->captureMode = CaptureMode::tun;
        harness.build();
        ScreenContext context(harness.controller, false);
        ModeControlsViewModel controls;
        controls.setContext(&context);
        QCOMPARE(controls.captureMode(), QStringLiteral("tun"));
        const QStringList before = harness.link->calls;
        controls.chooseCaptureMode(QStringLiteral("tun"));
        controls.chooseRoutingMode(QStringLiteral("smart"));
        controls.chooseRoutingMode(QStringLiteral("nonsense"));
        settle();
        QCOMPARE(harness.link->calls, before);
    }

    // While the capture mode switches both selectors are disabled and only the capture one spins.
    void captureSwitchShowsItsProgress() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        ModeControlsViewModel controls;
        controls.setContext(&context);
        QSignalSpy routingChanges(&controls, &ModeControlsViewModel::routingChanged);
        // holdVoid keeps the setCaptureMode request pending until switching.complete() is called,
        // so the checks below see the view model while it is still busy.
        Completion<void> switching = harness.link->holdVoid(QStringLiteral("setCaptureMode"));
        controls.chooseCaptureMode(QStringLiteral("tun"));
        settle();
        QVERIFY(harness.link->calls.contains(QStringLiteral("setCaptureMode:tun")));
        // The capture index already points at the tun option, index 1 in captureOptions, before
        // the controller has answered.
        QCOMPARE(controls.captureIndex(), 1);
        QVERIFY(controls.captureSwitching());
        QVERIFY(!controls.captureEnabled());
        QVERIFY(!controls.routingEnabled());
        QVERIFY(!controls.routingSaving());
        // Disabling the routing selector for the switch is itself announced through
        // routingChanged, so the spy has entries before any routing choice is made.
        QVERIFY(routingChanges.size() > 0);
        // A second choice while busy is refused before it reaches the controller, and the state
        // is announced again so a field that took the pick on its own shows the state.
        const qsizetype announced = routingChanges.size();
        controls.chooseRoutingMode(QStringLiteral("global"));
        // The refused pick emits exactly one more routingChanged and leaves routingMode at smart,
        // so nothing reaches the controller and the shown value stays where it was.
        QCOMPARE(routingChanges.size(), announced + 1);
        QCOMPARE(controls.routingMode(), QStringLiteral("smart"));
        switching.complete();
        settle();
        QCOMPARE(controls.captureMode(), QStringLiteral("tun"));
        QCOMPARE(controls.captureIndex(), 1);
        QVERIFY(!controls.captureSwitching());
        QVERIFY(controls.captureEnabled());
        // A capture switch goes through setCaptureMode and the settings store rather than a
        // preferences save, so sentPreferences stays empty and exactly one tun is stored.
        QVERIFY(harness.link->sentPreferences.isEmpty());
        QCOMPARE(harness.settings->storedCaptureModes, QList<CaptureMode>{CaptureMode::tun});
    }

    // The choice shows at once, while the runtime is still asked, and stays once accepted.
    void routingChangeShowsAtOnce() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        ModeControlsViewModel controls;
        controls.setContext(&context);
        // hold keeps setPreferences pending until the test supplies a RuntimeResponse, so the
        // chosen value can be checked before the runtime agrees.
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        controls.chooseRoutingMode(QStringLiteral("global"));
        settle();
        QVERIFY(controls.routingSaving());
        QVERIFY(!controls.captureSwitching());
        QCOMPARE(controls.routingMode(), QStringLiteral("global"));
        QCOMPARE(controls.routingIndex(), 1);
        // The accepted reply carries back the preferences that were last sent, which hold global
        // routing, so the state the controller adopts agrees with the optimistic value.
        RuntimeResponse accepted = replyOf(ConnectionPhase::disconnected);
        accepted.preferences = harness.link->sentPreferences.last();
        saving.complete(accepted);
        settle();
        QCOMPARE(controls.routingMode(), QStringLiteral("global"));
        QCOMPARE(controls.routingIndex(), 1);
        QVERIFY(!controls.routingSaving());
    }

    void refusedRoutingChangeFallsBack() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        ModeControlsViewModel controls;
        controls.setContext(&context);
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        controls.chooseRoutingMode(QStringLiteral("global"));
        settle();
        QCOMPARE(controls.routingMode(), QStringLiteral("global"));
        // The save is rejected with a RuntimeError. After settling, routing reverts to smart at
        // index 0, the controller raises an issue scoped to preferences, and the selector is
        // enabled again.
        saving.fail(std::make_exception_ptr(RuntimeError(QStringLiteral("refused"))));
        settle();
        QCOMPARE(controls.routingMode(), QStringLiteral("smart"));
        QCOMPARE(controls.routingIndex(), 0);
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::preferences);
        QVERIFY(controls.routingEnabled());
    }
};

QTEST_MAIN(ModeControlsViewModelTest)
#include "tst_mode_controls_view_model.moc"
