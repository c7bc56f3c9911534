// LAN sharing: the endpoints built on the first address, the dialog's lookups and copied
// marks, and the switch that opens the dialog only after a successful switch-on.

#include "screens/lan/lan_endpoints.h"
#include "screens/lan/lan_sharing_dialog_model.h"
#include "screens/lan/lan_sharing_view_model.h"
#include "support/controller_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <deque>

using namespace brimlo;
using namespace brimlo::testing;

// The endpoint list must be registered as a metatype, or QTest::addColumn could not hold it as a
// data column.
Q_DECLARE_METATYPE(QList<brimlo::LanEndpoint>)

namespace {

// Lookups answered one by one by the test.
struct ScriptedLookup {
    // Holds one Completion per lookup that has started and not been taken, oldest first; take()
    // hands out the oldest, so the test answers lookups in the order they began.
    std::deque<Completion<QStringList>> pending;
    // Counts every lookup that has started, including ones never answered.
    int calls = 0;

    // The lambda captures this, so the ScriptedLookup must outlive every context holding the
    // function; both fixtures declare it before the context, so it is destroyed after it.
    LanAddressLookup function() {
        return [this] { return next(); };
    }
    // Each call bumps the count and queues a Completion, then suspends on it; the test resumes
    // this await by completing the entry it gets from take().
    QCoro::Task<QStringList> next() {
        ++calls;
        Completion<QStringList> answer;
        pending.push_back(answer);
        co_return co_await answer;
    }
    // Precondition: at least one lookup is pending, since front() on an empty deque is undefined.
    Completion<QStringList> take() {
        Completion<QStringList> answer = pending.front();
        pending.pop_front();
        return answer;
    }
};

struct DialogFixture {
    ControllerHarness harness;
    ScriptedLookup lookup;
    // Kept behind a pointer so it can be made in the constructor body after harness.build(),
    // because ScreenContext is given the built controller.
    std::unique_ptr<ScreenContext> context;
    // Declared last, so it is destroyed first, before the context and the lookup it uses.
    LanSharingDialogModel dialog;

    DialogFixture() {
        harness.build();
        context = std::make_unique<ScreenContext>(harness.controller, false);
        context->setLanAddressLookup(lookup.function());
        dialog.setContext(context.get());
    }
    // Lookups left unanswered would leave their coroutines suspended for ever.
    ~DialogFixture() {
        // Answers each leftover lookup with an empty list, which also runs settle() each time.
        while (!lookup.pending.empty())
            answer({});
    }
    void answer(QStringList addresses) {
        lookup.take().complete(std::move(addresses));
        // settle() lets the resumed coroutine reach the dialog before the caller checks its state.
        settle();
    }
};

const QStringList twoAddresses{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};

// Reads the url field of one endpoint row; at() asserts if the row does not exist.
QString urlOf(const LanSharingDialogModel &dialog, int row) {
    return dialog.endpoints().at(row).toMap().value(QStringLiteral("url")).toString();
}

} // namespace

class LanSharingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endpoints_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QList<LanEndpoint>>("endpoints");
        QTest::newRow("first address wins")
            << twoAddresses
            << QList<LanEndpoint>{{QStringLiteral("SOCKS5"), QStringLiteral("socks5://192.168.1.20:8501")},
                                  {QStringLiteral("HTTP"), QStringLiteral("http://192.168.1.20:8502")}};
        QTest::newRow("carrier-grade NAT")
            << QStringList{QStringLiteral("100.90.1.2")}
            << QList<LanEndpoint>{{QStringLiteral("SOCKS5"), QStringLiteral("socks5://100.90.1.2:8501")},
                                  {QStringLiteral("HTTP"), QStringLiteral("http://100.90.1.2:8502")}};
        // No address gives no endpoints at all, not entries with an empty host.
        QTest::newRow("no address") << QStringList{} << QList<LanEndpoint>{};
    }
    void endpoints() {
        QFETCH(QStringList, addresses);
        QTEST(lanEndpoints(addresses), "endpoints");
    }

    void lookupShowsEndpointsOrTheUnavailableView_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("state");
        // Failure and an empty answer both end in unavailable, so the view cannot tell them apart.
        QTest::newRow("addresses") << false << twoAddresses << "ready";
        QTest::newRow("none") << false << QStringList{} << "unavailable";
        QTest::newRow("failed") << true << QStringList{} << "unavailable";
    }
    void lookupShowsEndpointsOrTheUnavailableView() {
        QFETCH(bool, fails);
        QFETCH(QStringList, addresses);
        DialogFixture fixture;
        fixture.dialog.lookUp();
        // The state switches to loading synchronously on lookUp(), before any answer exists.
        QCOMPARE(fixture.dialog.lookupState(), QStringLiteral("loading"));
        if (fails) {
            // Any exception from the lookup counts as failure; this one is a plain
            // std::runtime_error.
            fixture.lookup.take().fail(std::runtime_error("no interfaces"));
            settle();
        } else {
            fixture.answer(addresses);
        }
        QTEST(fixture.dialog.lookupState(), "state");
        // Only a ready row has endpoints to check; the unavailable rows must have none.
        if (fixture.dialog.lookupState() == QLatin1String("ready")) {
            QCOMPARE(urlOf(fixture.dialog, 0), QStringLiteral("socks5://192.168.1.20:8501"));
            QCOMPARE(urlOf(fixture.dialog, 1), QStringLiteral("http://192.168.1.20:8502"));
        } else {
            QVERIFY(fixture.dialog.endpoints().isEmpty());
        }
    }

    // Copying SOCKS5 then HTTP leaves only HTTP marked; a new lookup clears the mark.
    void copiedMarkFollowsTheLastCopy() {
        DialogFixture fixture;
        fixture.dialog.lookUp();
        fixture.answer(twoAddresses);
        fixture.dialog.copy(QStringLiteral("SOCKS5"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("socks5://192.168.1.20:8501"));
        QCOMPARE(fixture.dialog.copiedEndpoint(), QStringLiteral("SOCKS5"));
        fixture.dialog.copy(QStringLiteral("HTTP"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:8502"));
        QCOMPARE(fixture.dialog.copiedEndpoint(), QStringLiteral("HTTP"));
        // An unknown name copies nothing new and leaves the HTTP mark in place.
        fixture.dialog.copy(QStringLiteral("FTP"));
        QCOMPARE(fixture.dialog.copiedEndpoint(), QStringLiteral("HTTP"));

        // The mark clears as soon as the new lookup starts, before it is answered; that second
        // lookup stays pending until the fixture's destructor answers it.
        fixture.dialog.lookUp();
        QCOMPARE(fixture.dialog.copiedEndpoint(), QString());
        QCOMPARE(fixture.lookup.calls, 2);
    }

    // A retry while a lookup runs: only the newest answer counts.
    void staleLookupIsDropped() {
        DialogFixture fixture;
        fixture.dialog.lookUp();
        fixture.dialog.lookUp();
        // This answer goes to the first, older lookup because take() returns the oldest; the
        // dialog ignores it and stays loading.
        fixture.answer({QStringLiteral("10.0.0.9")});
        QCOMPARE(fixture.dialog.lookupState(), QStringLiteral("loading"));
        fixture.answer(twoAddresses);
        // The second answer, for the newest lookup, is the one that fills the endpoints.
        QCOMPARE(urlOf(fixture.dialog, 0), QStringLiteral("socks5://192.168.1.20:8501"));
    }

    // The dialog closed while its lookup ran: the answer goes nowhere.
    void lookupOutlivingTheDialog() {
        ControllerHarness harness;
        harness.build();
        ScriptedLookup lookup;
        ScreenContext context(harness.controller, false);
        context.setLanAddressLookup(lookup.function());
        auto dialog = std::make_unique<LanSharingDialogModel>();
        dialog->setContext(&context);
        dialog->lookUp();
        // The dialog is destroyed while its lookup is still suspended; completing it afterwards
        // must not reach the destroyed object, and there must be no second lookup.
        dialog.reset();
        lookup.take().complete(twoAddresses);
        settle();
        QCOMPARE(lookup.calls, 1);
    }

    void switchOpensTheDialogOnlyAfterASuccessfulSwitchOn_data() {
        QTest::addColumn<bool>("startOn");
        QTest::addColumn<bool>("turnOn");
        QTest::addColumn<bool>("runtimeRefuses");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<bool>("sharingAfter");
        // Only a switch-on that the runtime accepts opens the dialog. A switch-off opens none, and
        // a refused switch-on opens none and falls back to off.
        QTest::newRow("switch on") << false << true << false << 1 << true;
        QTest::newRow("switch off") << true << false << false << 0 << false;
        QTest::newRow("switch on refused") << false << true << true << 0 << false;
    }
    void switchOpensTheDialogOnlyAfterASuccessfulSwitchOn() {
        QFETCH(bool, startOn);
        QFETCH(bool, turnOn);
        QFETCH(bool, runtimeRefuses);
        ControllerHarness harness;
        // Set before build() so the controller starts with this sharing value, which the control
        // reads when it gets its context.
        harness.identity->preferences->lanSharingEnabled = startOn;
        harness.build();
        ScreenContext context(harness.controller, false);
        LanSharingViewModel control;
        control.setContext(&context);
        QCOMPARE(control.sharing(), startOn);
        QSignalSpy dialogs(&control, &LanSharingViewModel::openDialog);
        // Makes the next setPreferences call reject with this error, whose second argument is
        // internal.
        if (runtimeRefuses)
            harness.link->fail(QStringLiteral("setPreferences"),
                               RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        control.setSharing(turnOn);
        settle();
        QTEST(int(dialogs.size()), "dialogs");
        QTEST(control.sharing(), "sharingAfter");
        // Every row sends exactly one preferences save carrying the requested value, the refused
        // row included.
        QCOMPARE(harness.link->sentPreferences.size(), 1);
        QCOMPARE(harness.link->sentPreferences.last().lanSharingEnabled, turnOn);
    }

    // The switch shows the move at once and goes back only when the runtime refuses it.
    void switchShowsTheMoveUntilRefused() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        LanSharingViewModel control;
        control.setContext(&context);
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        control.setSharing(true);
        settle();
        QVERIFY(control.sharing());
        // The switch shows on but stays disabled while the save is pending, so a second move
        // cannot start.
        QVERIFY(!control.switchEnabled());
        saving.fail(std::make_exception_ptr(RuntimeError(QStringLiteral("refused"), QStringLiteral("internal"))));
        settle();
        QVERIFY(!control.sharing());
        QVERIFY(control.switchEnabled());
    }

    // While another operation runs the switch is disabled and a move is refused.
    void switchRefusedWhileBusy() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        LanSharingViewModel control;
        control.setContext(&context);
        // The connect reply is held so the controller stays busy. The task that
        // controller->connect() returns is kept in a local for the length of the test.
        Completion<RuntimeResponse> connecting = harness.link->hold(QStringLiteral("connect"));
        auto connect = harness.controller->connect();
        settle();
        QVERIFY(!control.switchEnabled());
        QSignalSpy dialogs(&control, &LanSharingViewModel::openDialog);
        control.setSharing(true);
        settle();
        // The move is refused before reaching the link: no preferences are sent and no dialog
        // opens.
        QVERIFY(harness.link->sentPreferences.isEmpty());
        QCOMPARE(dialogs.size(), 0);
        // Once connect completes the controller is idle again and the switch is enabled.
        connecting.complete(replyOf(ConnectionPhase::connected));
        settle();
        QVERIFY(control.switchEnabled());
    }

    // The control gone before the runtime answered: no dialog.
    void noDialogWhenTheControlIsGone() {
        ControllerHarness harness;
        harness.build();
        ScreenContext context(harness.controller, false);
        auto control = std::make_unique<LanSharingViewModel>();
        control->setContext(&context);
        Completion<RuntimeResponse> saving = harness.link->hold(QStringLiteral("setPreferences"));
        int dialogs = 0;
        // The count is kept through a plain connection, which is removed with the control, so a
        // signal after reset() could not be counted.
        QObject::connect(control.get(), &LanSharingViewModel::openDialog, [&dialogs] { ++dialogs; });
        control->setSharing(true);
        settle();
        control.reset();
        RuntimeResponse accepted = replyOf(ConnectionPhase::disconnected);
        accepted.preferences = harness.link->sentPreferences.last();
        saving.complete(accepted);
        settle();
        QCOMPARE(dialogs, 0);
        // Even with the control gone, the accepted preferences still reach the controller state.
        QVERIFY(harness.state().preferences().lanSharingEnabled);
    }
};

QTEST_MAIN(LanSharingTest)
#include "tst_lan_sharing.moc"
