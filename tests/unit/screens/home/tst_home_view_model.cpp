// The home page's view model against a controller on scripted runtime replies: the power
// button through every phase, the route tile, and which issues become notices.

#include "screens/home/home_view_model.h"
#include "screens/home/power_button_state.h"
#include "support/async_test.h"
#include "support/controller_fixture.h"
#include "protocol/json_text.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;


namespace {

// Builds a connected reply with the given uptime. The detail line shows this uptime as protected
// time.
RuntimeResponse connectedFor(qint64 seconds) {
    RuntimeResponse reply = replyOf(ConnectionPhase::connected);
    reply.status.uptimeSeconds = seconds;
    return reply;
}

} // namespace

// Most checks build the controller from the harness, wrap it in a ScreenContext and attach a
// HomeViewModel with setContext before reading any property. The checks that drive scripted
// runtime replies then call settle before asserting.
class HomeViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void powerButtonByPhase_data() {
        QTest::addColumn<ConnectionPhase>("phase");
        QTest::addColumn<bool>("canToggle");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("powerIconKey");
        QTest::addColumn<QString>("progressIcon");
        QTest::addColumn<QString>("progressIconKey");
        // Disconnected is the only state whose enabled flag follows canToggle: the gated row keeps
        // the label and icon but disables the button.
        QTest::newRow("disconnected") << ConnectionPhase::disconnected << true << "连接" << "连接 VPN" << true << false
                                      << "connection-power-off" << "" << "";
        QTest::newRow("disconnected, gated") << ConnectionPhase::disconnected << false << "连接" << "连接 VPN" << false
                                             << false << "connection-power-off" << "" << "";
        // Both in-progress phases disable the button and add a progress icon, route while
        // connecting and link_off while disconnecting. Disconnecting still reports on, since the
        // power is still on.
        QTest::newRow("connecting") << ConnectionPhase::connecting << true << "正在连接" << "正在连接 VPN" << false
                                    << false << "connection-power-off" << "route" << "connection-progress-icon-connecting";
        QTest::newRow("connected") << ConnectionPhase::connected << true << "断开" << "断开 VPN" << true << true
                                   << "connection-power-on" << "" << "";
        QTest::newRow("disconnecting") << ConnectionPhase::disconnecting << true << "正在断开" << "正在断开 VPN" << false
                                       << true << "connection-power-on" << "link_off"
                                       << "connection-progress-icon-disconnecting";
    }
    void powerButtonByPhase() {
        QFETCH(ConnectionPhase, phase);
        QFETCH(bool, canToggle);
        QFETCH(QString, label);
        const PowerButtonState state = powerButtonState(phase, canToggle);
        QCOMPARE(state.label, label);
        // The label key is the label text behind a fixed prefix, so it changes whenever the label
        // does.
        QCOMPARE(state.labelKey, QStringLiteral("connection-button-label-") + label);
        QTEST(state.accessibleName, "accessibleName");
        QTEST(state.enabled, "enabled");
        QTEST(state.on, "on");
        QTEST(state.powerIconKey, "powerIconKey");
        QTEST(state.progressIcon, "progressIcon");
        QTEST(state.progressIconKey, "progressIconKey");
    }

    void statusAndDetailByPhase_data() {
        QTest::addColumn<ConnectionPhase>("phase");
        QTest::addColumn<bool>("unconfirmed");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("detail");
        QTest::newRow("disconnected") << ConnectionPhase::disconnected << false << qint64(0) << "未连接"
                                      << "textPrimary" << "轻点按钮，加密你的网络";
        // The in-progress phases have an empty detail line.
        QTest::newRow("connecting") << ConnectionPhase::connecting << false << qint64(0) << "正在连接" << "brand" << "";
        QTest::newRow("connected 59 s") << ConnectionPhase::connected << false << qint64(59) << "已连接" << "positive"
                                        << "已保护 00:59";
        // 3600 seconds crosses into the hour format.
        QTest::newRow("connected 1 h") << ConnectionPhase::connected << false << qint64(3600) << "已连接"
                                       << "positive" << "已保护 01:00:00";
        QTest::newRow("disconnecting") << ConnectionPhase::disconnecting << false << qint64(0) << "正在断开" << "brand"
                                       << "";
        // After a quit that could not confirm the disconnect, nothing reads as connected.
        QTest::newRow("connected, disconnect unconfirmed")
            << ConnectionPhase::connected << true << qint64(59) << "断开未确认" << "danger" << "";
        QTest::newRow("disconnecting, disconnect unconfirmed")
            << ConnectionPhase::disconnecting << true << qint64(0) << "断开未确认" << "danger" << "";
        // Once the phase is disconnected, the unconfirmed flag no longer changes the status or the
        // detail.
        QTest::newRow("disconnected after all") << ConnectionPhase::disconnected << true << qint64(0) << "未连接"
                                                << "textPrimary" << "轻点按钮，加密你的网络";
    }
    void statusAndDetailByPhase() {
        QFETCH(ConnectionPhase, phase);
        QFETCH(bool, unconfirmed);
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        const ConnectionStatusLine line = connectionStatusLine(phase, unconfirmed);
        QCOMPARE(line.text, text);
        // As with the button, the status key is built from the shown text.
        QCOMPARE(line.key, QStringLiteral("connection-status-") + text);
        QTEST(line.role, "role");
        QTEST(connectionDetailLine(phase, seconds, unconfirmed), "detail");
    }

    // A quit whose disconnect the runtime did not confirm leaves the status unconfirmed beside
    // the quit dialog; continuing shows the phase again.
    void failedQuitLeavesTheStatusUnconfirmed() {
        ControllerHarness harness;
        // buildConnected starts the controller already connected.
        AppController &controller = harness.buildConnected();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        QCOMPARE(home.statusText(), QStringLiteral("已连接"));
        QSignalSpy details(&home, &HomeViewModel::detailChanged);
        // The disconnect reply is scripted to leave the phase at disconnecting. The test expects
        // prepareQuit to throw Failure for it.
        harness.link->reply(QStringLiteral("disconnect"), replyOf(ConnectionPhase::disconnecting));
        try {
            // runTask runs the quit to its end, so the failure arrives here as an exception.
            runTask(controller.prepareQuit());
            QFAIL("the quit should have failed");
        } catch (const Failure &) {
        }
        // The runtime state still says connected, yet the home page reads unconfirmed in the
        // danger role with no protected time.
        QCOMPARE(harness.state().connection().phase, ConnectionPhase::connected);
        QCOMPARE(home.statusText(), QStringLiteral("断开未确认"));
        QCOMPARE(home.statusRole(), QStringLiteral("danger"));
        QCOMPARE(home.detailText(), QString());
        // The detail line lost its protected time, so detailChanged must have fired.
        QVERIFY(!details.isEmpty());

        // Dismissing the shutdown issue clears the unconfirmed state, and the status follows the
        // phase again.
        controller.dismissShutdownIssue();
        QCOMPARE(home.statusText(), QStringLiteral("已连接"));
    }

    // off → progress → on → progress → off, each step through the controller.
    void powerButtonConnectsAndDisconnects() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        QCOMPARE(home.phase(), QStringLiteral("disconnected"));
        QVERIFY(home.buttonEnabled());

        // Holding the connect reply keeps the operation open until complete is called, so the
        // connecting phase can be observed.
        Completion<RuntimeResponse> connecting = harness.link->hold(QStringLiteral("connect"));
        home.activatePowerButton();
        settle();
        QCOMPARE(home.phase(), QStringLiteral("connecting"));
        QVERIFY(!home.buttonEnabled());
        QCOMPARE(home.buttonAccessibleName(), QStringLiteral("正在连接 VPN"));
        // A disabled button ignores activation.
        home.activatePowerButton();
        settle();
        // The second activation while disabled sent no second connect call.
        QCOMPARE(harness.link->count(QStringLiteral("connect")), 1);

        // Completing with a 59-second uptime moves the button to on and shows 00:59.
        connecting.complete(connectedFor(59));
        settle();
        QCOMPARE(home.phase(), QStringLiteral("connected"));
        QCOMPARE(home.powerIconKey(), QStringLiteral("connection-power-on"));
        QCOMPARE(home.detailText(), QStringLiteral("已保护 00:59"));

        // Held the same way, the disconnect exposes the disconnecting progress icon before it
        // finishes.
        Completion<RuntimeResponse> disconnecting = harness.link->hold(QStringLiteral("disconnect"));
        home.activatePowerButton();
        settle();
        QCOMPARE(home.phase(), QStringLiteral("disconnecting"));
        QCOMPARE(home.progressIconKey(), QStringLiteral("connection-progress-icon-disconnecting"));
        disconnecting.complete(replyOf(ConnectionPhase::disconnected));
        settle();
        QCOMPARE(home.phase(), QStringLiteral("disconnected"));
        QCOMPARE(home.detailText(), QStringLiteral("轻点按钮，加密你的网络"));
        QCOMPARE(harness.link->count(QStringLiteral("disconnect")), 1);
    }

    // The protected time counts with the polled uptime, and only the detail line hears of it.
    void protectedTimeUpdatesOnlyTheDetail() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        // This reply is not held, so the connect completes during settle.
        harness.link->reply(QStringLiteral("connect"), connectedFor(1));
        home.activatePowerButton();
        settle();
        // The spies start after the connect has settled, so they count only the effect of the
        // traffic sample.
        QSignalSpy panel(&home, &HomeViewModel::panelChanged);
        QSignalSpy detail(&home, &HomeViewModel::detailChanged);
        // A traffic sample carrying a connected reply with 3600 seconds of uptime stands for one
        // poll.
        harness.link->push(RuntimeEvent::fromResponse(RuntimeEventKind::trafficSample, connectedFor(3600)));
        settle();
        QCOMPARE(home.detailText(), QStringLiteral("已保护 01:00:00"));
        QCOMPARE(detail.size(), 1);
        // Only the uptime changed, so the panel signal stays silent.
        QCOMPARE(panel.size(), 0);
    }

    // The route selection and the per-app page open only while nothing runs.
    void navigationWaitsForTheRunningOperation() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        QSignalSpy route(&home, &HomeViewModel::routeSelectionRequested);
        QSignalSpy perApp(&home, &HomeViewModel::perAppPageRequested);

        // Holding the setPreferences reply keeps the lan-sharing change running, which makes the
        // page busy.
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        auto sharing = harness.controller->setLanSharing(true);
        settle();
        QVERIFY(home.busy());
        home.requestRouteSelection();
        home.requestPerAppPage();
        QCOMPARE(route.size(), 0);
        // The requests made while busy are dropped, not queued. After the save completes, each
        // count rises only to 1.
        QCOMPARE(perApp.size(), 0);

        saving.complete(replyOf(ConnectionPhase::disconnected));
        settle();
        QVERIFY(!home.busy());
        home.requestRouteSelection();
        home.requestPerAppPage();
        QCOMPARE(route.size(), 1);
        QCOMPARE(perApp.size(), 1);
    }

    void noHostsLeavesTheButtonDisabled() {
        ControllerHarness harness;
        // The bootstrap lists no hosts, so there is no landing node.
        harness.link->bootstrap["runtime"]["hosts"] = Json::array();
        harness.build();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        QCOMPARE(home.landingName(), QStringLiteral("当前没有可用的落地节点"));
        QCOMPARE(home.loadText(), QStringLiteral("当前不可用"));
        QCOMPARE(home.entryName(), QStringLiteral("当前没有可用的入口节点"));
        QCOMPARE(home.entryRttText(), QStringLiteral("入口 暂无节点"));
        QVERIFY(!home.buttonEnabled());
        home.activatePowerButton();
        settle();
        // Activation sent no connect call at all.
        QVERIFY(!harness.link->calls.contains(QStringLiteral("connect")));
    }

    void routeTileNamesTheRoute() {
        ControllerHarness harness;
        // The entry round trip of 300 ms is at least the 260 danger bound.
        harness.link->bootstrap["runtime"]["entry_nodes"] = Json::array({Json{{"name", "edge-a"}, {"tcp_rtt_ms", 300}}});
        // 81.6 % load shows rounded as 82 %, which is at least the 80 danger bound.
        harness.link->bootstrap["runtime"]["hosts"][0]["load_percent"] = 81.6;
        // The saved preference selects edge-a as the entry node.
        harness.identity->preferences->entryNode = QStringLiteral("edge-a");
        harness.build();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        QCOMPARE(home.entryName(), QStringLiteral("edge-a"));
        QCOMPARE(home.landingName(), QStringLiteral("Host tokyo"));
        QCOMPARE(home.entryRttText(), QStringLiteral("入口 300 ms"));
        QCOMPARE(home.entryRttRole(), QStringLiteral("danger"));
        QCOMPARE(home.loadText(), QStringLiteral("地区负载 82%"));
        QCOMPARE(home.loadRole(), QStringLiteral("danger"));
        // The accessible name joins the entry, the landing and the load into one sentence.
        QCOMPARE(home.routeAccessibleName(), QStringLiteral("入口节点 edge-a，落地节点 Host tokyo，地区负载 82%。"));
        QVERIFY(!home.busy());
    }

    // Connection issues become notices after the current turn; route issues never do, and a
    // preferences issue only while the home page is on top.
    void issuesBecomeNotices_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("topMost");
        QTest::addColumn<bool>("shown");
        QTest::newRow("connection") << "connect" << true << true;
        QTest::newRow("connection under a pushed page") << "connect" << false << true;
        QTest::newRow("route") << "route" << true << false;
        QTest::newRow("preferences on top") << "routing" << true << true;
        QTest::newRow("preferences under a pushed page") << "routing" << false << false;
    }
    void issuesBecomeNotices() {
        QFETCH(QString, failing);
        QFETCH(bool, topMost);
        ControllerHarness harness;
        // A second host, paris, gives applyRoute a landing node other than the current one.
        harness.link->bootstrap["runtime"]["hosts"].push_back(hostJson(QStringLiteral("paris")));
        harness.build();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        home.setTopMost(topMost);
        QSignalSpy notices(&home, &HomeViewModel::notice);
        const RuntimeError refusal(QStringLiteral("refused"), QStringLiteral("internal"));
        if (failing == QLatin1String("connect")) {
            harness.link->fail(QStringLiteral("connect"), refusal);
            auto running = harness.controller->connect();
        } else {
            // The route and routing cases both reach the runtime through setPreferences, so one
            // scripted failure covers both.
            harness.link->fail(QStringLiteral("setPreferences"), refusal);
            if (failing == QLatin1String("route"))
                harness.controller->applyRoute(RouteChoice{QString(), QStringLiteral("paris")});
            else
                harness.controller->setRoutingMode(RoutingMode::global);
        }
        // The issue is already in the state when the failing call returns, before any settle.
        QVERIFY(harness.state().issue());
        // Not within the publication itself.
        QCOMPARE(notices.size(), 0);
        settle();
        QFETCH(bool, shown);
        QCOMPARE(notices.size(), shown ? 1 : 0);
        if (shown) {
            // The notice carries the issue's title and recovery text, in that order.
            QCOMPARE(notices.first().at(0).toString(), harness.state().issue()->title());
            QCOMPARE(notices.first().at(1).toString(), harness.state().issue()->recovery());
        }
    }

    // The same issue published again is no new notice; after it went away it is.
    void repeatedIssueShowsOnce() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        HomeViewModel home;
        home.setContext(&context);
        QSignalSpy notices(&home, &HomeViewModel::notice);
        const RuntimeError refusal(QStringLiteral("refused"), QStringLiteral("internal"));
        harness.link->fail(QStringLiteral("connect"), refusal);
        // runTask runs the connect to its end before the check.
        runTask(harness.controller->connect());
        settle();
        QCOMPARE(notices.size(), 1);
        // A poll after the failure republishes the state while the same issue stands, and no
        // second notice follows.
        harness.link->push(RuntimeEvent::fromResponse(RuntimeEventKind::trafficSample, replyOf(ConnectionPhase::disconnected)));
        settle();
        QCOMPARE(notices.size(), 1);
        // Once dismissed, the issue is gone, so the next identical failure counts as new.
        harness.controller->dismissIssue();
        harness.link->fail(QStringLiteral("connect"), refusal);
        runTask(harness.controller->connect());
        settle();
        QCOMPARE(notices.size(), 2);
    }

    // A notice scheduled for a page that goes away in the same turn is dropped.
    void noNoticeAfterThePageWentAway() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        // Held in a unique_ptr so it can be destroyed between the failure and the settle.
        auto home = std::make_unique<HomeViewModel>();
        home->setContext(&context);
        int shown = 0;
        // The lambda counts notices in a local that outlives the view model.
        QObject::connect(home.get(), &HomeViewModel::notice, [&shown] { ++shown; });
        harness.link->fail(QStringLiteral("connect"), RuntimeError(QStringLiteral("refused")));
        auto running = harness.controller->connect();
        // The view model is destroyed before settle runs the scheduled notice.
        home.reset();
        settle();
        // The issue itself is still in the state; only the notice for the vanished page is gone.
        QVERIFY(harness.state().issue());
        QCOMPARE(shown, 0);
    }
};

// Unlike the rule tests, these create QQuick-free QObjects with signals and scripted replies, and
// QTEST_MAIN creates the application object before the slots run.
QTEST_MAIN(HomeViewModelTest)
#include "tst_home_view_model.moc"
