// The route selection's view model against a controller on scripted runtime replies: the
// grids as the state shows them, editing, the hint, apply with its issue, and closing.

#include "screens/route/route_sheet_view_model.h"
#include "support/async_test.h"
#include "support/controller_fixture.h"
#include "protocol/json_text.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Entry nodes edge-a (20 ms by default) and edge-b (failed); hosts tokyo, osaka (offline), paris.
Json failedEdgeBootstrap(int edgeARtt = 20) {
    // edge-a carries a measured time. edge-b has only tcp_rtt_tested set, so it reads as a failed
    // test. osaka and paris are appended to the hosts readyBootstrap already lists, and edge-a is
    // named as the node in use.
    Json bootstrap = readyBootstrap();
    bootstrap["runtime"]["entry_nodes"] = Json::array(
        {Json{{"name", "edge-a"}, {"tcp_rtt_ms", edgeARtt}}, Json{{"name", "edge-b"}, {"tcp_rtt_tested", true}}});
    bootstrap["runtime"]["hosts"].push_back(hostJson(QStringLiteral("osaka"), false));
    bootstrap["runtime"]["hosts"].push_back(hostJson(QStringLiteral("paris")));
    bootstrap["runtime"]["active_entry_node"] = "edge-a";
    return bootstrap;
}

struct RouteHarness : ControllerHarness {
    explicit RouteHarness(const QString &entryNode = QStringLiteral("edge-a"),
                          const QString &hostSlug = QStringLiteral("tokyo")) {
        // The scripted bootstrap and the stored preferences are both set before build() is called.
        link->bootstrap = failedEdgeBootstrap();
        identity->preferences->entryNode = entryNode;
        identity->preferences->hostSlug = hostSlug;
        build();
    }
};

// Entry tile keys are "entry-node-" followed by the node name; the row is found by key and the
// named role is read from it.
QVariant entryRow(RouteSheetViewModel &sheet, const QString &name, const QString &role) {
    return sheet.entryTiles()->value(sheet.entryTiles()->indexOfKey(QStringLiteral("entry-node-") + name), role);
}

// Landing tile keys are "landing-node-" followed by the host slug.
QVariant landingRow(RouteSheetViewModel &sheet, const QString &slug, const QString &role) {
    return sheet.landingTiles()->value(sheet.landingTiles()->indexOfKey(QStringLiteral("landing-node-") + slug), role);
}

} // namespace

class RouteSheetViewModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gridsShowTheConfiguration() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        // edge-a's 20 ms falls below 120 and so is positive; edge-b shows the failed text.
        QCOMPARE(sheet.entryTiles()->count(), 2);
        QCOMPARE(entryRow(sheet, "edge-a", "rttText").toString(), QStringLiteral("20 ms"));
        QCOMPARE(entryRow(sheet, "edge-a", "rttRole").toString(), QStringLiteral("positive"));
        QCOMPARE(entryRow(sheet, "edge-b", "rttText").toString(), QStringLiteral("测试失败"));
        QVERIFY(entryRow(sheet, "edge-a", "selected").toBool());
        // Nothing is marked active while the tunnel is down.
        QVERIFY(!entryRow(sheet, "edge-a", "active").toBool());

        QCOMPARE(sheet.landingTiles()->count(), 3);
        QVERIFY(landingRow(sheet, "tokyo", "selected").toBool());
        // The text shows 13% while the bar fraction is 0.125: as in the landing load rules, the
        // percentage is rounded for the text only.
        QCOMPARE(landingRow(sheet, "tokyo", "loadText").toString(), QStringLiteral("地区负载 13%"));
        QCOMPARE(landingRow(sheet, "tokyo", "loadFraction").toDouble(), 0.125);
        QCOMPARE(landingRow(sheet, "tokyo", "loadBarKey").toString(), QStringLiteral("landing-node-load-bar-tokyo"));
        // Offline osaka shows the unavailable line with the cloud_off icon and cannot be picked.
        QCOMPARE(landingRow(sheet, "osaka", "loadText").toString(), QStringLiteral("当前不可用"));
        QCOMPARE(landingRow(sheet, "osaka", "loadIcon").toString(), QStringLiteral("cloud_off"));
        QVERIFY(!landingRow(sheet, "osaka", "available").toBool());
        QVERIFY(landingRow(sheet, "paris", "available").toBool());

        // The pair in force: nothing to apply.
        QCOMPARE(sheet.hintText(), QStringLiteral("线路没有变化。"));
        // With the pair unchanged the hint is informational and apply is off.
        QCOMPARE(sheet.hintIcon(), QStringLiteral("info"));
        QVERIFY(!sheet.canApply());
    }

    void activeMarkerWhileConnected() {
        RouteHarness harness;
        // After connect completes, the node the runtime names as in use is marked active, and only
        // that one.
        runTask(harness.controller->connect());
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        QVERIFY(entryRow(sheet, "edge-a", "active").toBool());
        QVERIFY(!entryRow(sheet, "edge-b", "active").toBool());
    }

    // RTT results arriving while the sheet is open change the tiles in place.
    void liveFiguresUpdateInPlace() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        // Paris is chosen before the refresh so the test can check that the edit outlives the new
        // figures.
        sheet.selectLanding(QStringLiteral("paris"));
        QSignalSpy resets(sheet.entryTiles(), &QAbstractItemModel::modelReset);
        QSignalSpy changes(sheet.entryTiles(), &QAbstractItemModel::dataChanged);
        harness.link->bootstrap = failedEdgeBootstrap(260);
        runTask(harness.controller->refresh());
        QCOMPARE(entryRow(sheet, "edge-a", "rttText").toString(), QStringLiteral("260 ms"));
        QCOMPARE(entryRow(sheet, "edge-a", "rttRole").toString(), QStringLiteral("danger"));
        // No reset and exactly one dataChanged: the refreshed RTT reaches the existing rows
        // instead of rebuilding the model.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 1);
        // The edited choice survives.
        QCOMPARE(sheet.current().hostSlug, QStringLiteral("paris"));
    }

    void hostThatNoLongerExists() {
        // The stored host slug "gone" matches none of the listed hosts.
        RouteHarness harness(QStringLiteral("edge-a"), QStringLiteral("gone"));
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        // No landing tile may be marked selected for the missing host.
        for (int row = 0; row < sheet.landingTiles()->count(); ++row)
            QVERIFY(!sheet.landingTiles()->value(row, "selected").toBool());
        QCOMPARE(sheet.hintText(), QStringLiteral("所选落地节点已不在列表中"));
        QCOMPARE(sheet.hintIcon(), QStringLiteral("error"));
        QCOMPARE(sheet.hintRole(), QStringLiteral("danger"));
        // The hint turns into a danger error and apply stays off until a listed host is chosen.
        QVERIFY(!sheet.canApply());
    }

    // No entry node chosen yet (a new user): the sheet starts from the one the runtime uses,
    // with nothing to apply, not with "所选入口节点已不在列表中"; a chosen one that went away still says so.
    void unchosenEntryStartsFromTheOneInUse() {
        // An empty stored entry node falls back to edge-a, the node the bootstrap names as in use.
        RouteHarness harness(QString(), QStringLiteral("tokyo"));
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        QVERIFY(entryRow(sheet, "edge-a", "selected").toBool());
        QCOMPARE(sheet.hintText(), QStringLiteral("线路没有变化。"));

        // A second harness stores a node that is not listed, which must still produce the
        // missing-node hint.
        RouteHarness removed(QStringLiteral("edge-gone"), QStringLiteral("tokyo"));
        ScreenContext removedContext(removed.controller, false);
        RouteSheetViewModel removedSheet;
        removedSheet.setContext(&removedContext);
        QCOMPARE(removedSheet.hintText(), QStringLiteral("所选入口节点已不在列表中"));
        QVERIFY(!removedSheet.canApply());
    }

    void offlineHostCannotBeChosen() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        // Choosing offline osaka is ignored: the choice stays on tokyo and nothing counts as
        // changed.
        sheet.selectLanding(QStringLiteral("osaka"));
        QCOMPARE(sheet.current().hostSlug, QStringLiteral("tokyo"));
        QVERIFY(!sheet.changed());
    }

    void applyingANewRouteFinishes() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        QSignalSpy finished(&sheet, &RouteSheetViewModel::finished);
        sheet.selectEntry(QStringLiteral("edge-b"));
        sheet.selectLanding(QStringLiteral("paris"));
        // A changed pair with both parts listed enables apply and leaves the hint empty.
        QVERIFY(sheet.canApply());
        QCOMPARE(sheet.hintText(), QString());

        // Holding the setPreferences reply keeps the apply pending, so the busy state can be
        // checked.
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        sheet.apply();
        // While the save is pending the sheet is busy, apply is off, every tile is unavailable and
        // close is refused without emitting finished.
        QVERIFY(sheet.busy());
        QVERIFY(!sheet.canApply());
        QVERIFY(!landingRow(sheet, "tokyo", "available").toBool());
        QVERIFY(!entryRow(sheet, "edge-a", "available").toBool());
        QVERIFY(!sheet.close());
        QCOMPARE(finished.size(), 0);

        RuntimeResponse accepted = replyOf(ConnectionPhase::disconnected);
        // The reply echoes the preferences that were sent, so the state ends with the new pair.
        accepted.preferences = harness.link->sentPreferences.last();
        saving.complete(accepted);
        settle();
        // Only the completed save emits finished, once, and the state now holds edge-b with paris.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(harness.state().preferences().entryNode, QStringLiteral("edge-b"));
        QCOMPARE(harness.state().preferences().hostSlug, QStringLiteral("paris"));
    }

    // A failed apply stays in the sheet; choosing another tile clears it, here and in the state.
    void failedApplyShowsItsIssue() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        QSignalSpy finished(&sheet, &RouteSheetViewModel::finished);
        sheet.selectLanding(QStringLiteral("paris"));
        // The scripted failure makes the save reply with an error instead of success.
        harness.link->fail(QStringLiteral("setPreferences"), RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        sheet.apply();
        settle();
        QCOMPARE(finished.size(), 0);
        // After the failure the sheet has stopped applying but stays open, with a retryable issue
        // scoped to the route, and the edited choice is kept.
        QVERIFY(!sheet.applying());
        QVERIFY(sheet.hasIssue());
        QCOMPARE(sheet.issueTitle(), QStringLiteral("网络连接失败"));
        QCOMPARE(harness.state().issue()->scope(), ClientIssueScope::route);
        QVERIFY(sheet.issueRetryable());
        QCOMPARE(sheet.current().hostSlug, QStringLiteral("paris"));

        // Choosing another tile clears the issue both in the sheet and in the shared state.
        sheet.selectEntry(QStringLiteral("edge-b"));
        QVERIFY(!sheet.hasIssue());
        QVERIFY(!harness.state().issue());
    }

    void bannerCloseDismissesTheIssue() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        sheet.selectLanding(QStringLiteral("paris"));
        harness.link->fail(QStringLiteral("setPreferences"), RuntimeError(QStringLiteral("refused")));
        sheet.apply();
        settle();
        QVERIFY(sheet.hasIssue());
        // closeIssue clears the issue in the sheet and in the state alike.
        sheet.closeIssue();
        QVERIFY(!sheet.hasIssue());
        QVERIFY(!harness.state().issue());
    }

    // While the tunnel is connecting every control is disabled and leaving is refused.
    void connectingRefusesEverything() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        QSignalSpy finished(&sheet, &RouteSheetViewModel::finished);
        // Holding the connect reply keeps the tunnel connecting while the sheet is checked.
        Completion<RuntimeResponse> connecting = harness.link->hold(QStringLiteral("connect"));
        auto running = harness.controller->connect();
        // The sheet is busy because of the connect, not an apply of its own, so applying stays
        // false and the issue cannot be closed.
        QVERIFY(sheet.busy());
        QVERIFY(!sheet.applying());
        QVERIFY(!sheet.issueClosable());
        QVERIFY(!entryRow(sheet, "edge-b", "available").toBool());
        QVERIFY(!landingRow(sheet, "paris", "available").toBool());
        // A selection made while connecting is ignored and leaves the sheet unchanged.
        sheet.selectLanding(QStringLiteral("paris"));
        QVERIFY(!sheet.changed());
        QVERIFY(!sheet.close());
        QCOMPARE(finished.size(), 0);

        // Once connect completes the sheet is no longer busy, close succeeds and finished is
        // emitted once.
        connecting.complete(replyOf(ConnectionPhase::connected));
        settle();
        QVERIFY(!sheet.busy());
        QVERIFY(sheet.close());
        QCOMPARE(finished.size(), 1);
    }

    // The sheet can go while its apply runs; the result is dropped.
    void sheetClosedDuringApply() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        // The sheet lives on the heap so it can be destroyed while its save is still pending.
        auto sheet = std::make_unique<RouteSheetViewModel>();
        sheet->setContext(&context);
        sheet->selectLanding(QStringLiteral("paris"));
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        sheet->apply();
        sheet.reset();
        saving.complete(replyOf(ConnectionPhase::disconnected));
        settle();
        // After the late reply is completed and settled, the shared operation is back to idle.
        QCOMPARE(harness.state().operation(), AppOperation::idle);
    }

    // Television: arrows follow the rules over the grids and the buttons.
    void televisionFocus() {
        RouteHarness harness;
        ScreenContext context(harness.controller, false);
        RouteSheetViewModel sheet;
        sheet.setContext(&context);
        // The selected entry edge-a is where focus starts.
        QCOMPARE(sheet.initialFocus(2), QStringLiteral("entry-node-edge-a"));
        QCOMPARE(sheet.focusTarget("route-close", "down", 2), QStringLiteral("entry-node-edge-a"));
        // Both entries answer up with close, as the first row does in the focus rules; down from
        // edge-b, which has nothing below, goes to the selected landing tokyo.
        QCOMPARE(sheet.focusTarget("entry-node-edge-b", "up", 2), QStringLiteral("route-close"));
        QCOMPARE(sheet.focusTarget("entry-node-edge-b", "down", 2), QStringLiteral("landing-node-tokyo"));
        // Offline osaka is skipped.
        QCOMPARE(sheet.focusTarget("landing-node-tokyo", "down", 2), QStringLiteral("landing-node-paris"));
        // With nothing changed there is no apply, so down from the last landing reaches cancel;
        // after paris is chosen it reaches apply.
        QCOMPARE(sheet.focusTarget("landing-node-paris", "down", 2), QStringLiteral("route-cancel"));
        sheet.selectLanding(QStringLiteral("paris"));
        QCOMPARE(sheet.focusTarget("landing-node-paris", "down", 2), QStringLiteral("route-apply"));
        QCOMPARE(sheet.focusTarget("landing-node-tokyo", "up", 2), QStringLiteral("entry-node-edge-a"));
        // Jumps into a group follow the current selection: up from tokyo reaches edge-a, and down
        // from edge-a now reaches paris.
        QCOMPARE(sheet.focusTarget("entry-node-edge-a", "down", 2), QStringLiteral("landing-node-paris"));
    }
};

QTEST_MAIN(RouteSheetViewModelTest)
#include "tst_route_sheet_view_model.moc"
