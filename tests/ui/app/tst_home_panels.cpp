// The home page's information column as the user meets it: the traffic and kernel panels with
// the chart, LAN sharing and its dialog, and on Android the per-application rules page. Items
// are found by their element keys and driven by mouse and keyboard.

#include "support/views_harness.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Fixed epoch-millisecond origin for sample timestamps; tests add whole seconds to it, so
// consecutive samples are one second apart.
constexpr qint64 base = 1'800'000'000'000LL;

// Builds an installed application whose search key is computed by searchKeyFor from both the name
// and the package name; the optional field is left empty.
InstalledApplication app(const QString &name, const QString &packageName, bool system = false) {
    return InstalledApplication{packageName, name, system, std::nullopt,
                                InstalledApplication::searchKeyFor(name, packageName)};
}

// Wraps a connected reply, carrying the given rates and a UTC sample time, into a trafficSample
// event for the scripted link to push.
RuntimeEvent sampleEvent(qint64 sampledAtMs, qint64 down, qint64 up) {
    RuntimeResponse response = replyOf(ConnectionPhase::connected);
    response.status.sampledAt = QDateTime::fromMSecsSinceEpoch(sampledAtMs, QTimeZone::utc());
    response.status.downloadSpeed = down;
    response.status.uploadSpeed = up;
    return RuntimeEvent::fromResponse(RuntimeEventKind::trafficSample, response);
}

// The real views on a scripted controller at the home page; animations off so figures settle.
struct PanelsClient : ViewsHarness {
    // The addresses the scripted lookup returns; the endpoint URLs show the first of them.
    QStringList addresses{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
    // When true the lookup throws instead of returning addresses, which brings up the unavailable
    // view.
    bool lookupFails = false;
    // Counts lookups, so tests can tell when the dialog looks the addresses up again.
    int lookups = 0;

    explicit PanelsClient(QSize size, bool android = false) {
        if (android) {
            harness.identity->platform = QStringLiteral("android");
            // Android gets its own bootstrap and three applications, the last flagged as a system
            // component.
            harness.link->bootstrap = readyBootstrap(QStringLiteral("android"));
            harness.link->installedApps = {app(QStringLiteral("Browser"), QStringLiteral("com.example.browser")),
                                           app(QStringLiteral("Maps"), QStringLiteral("com.Google.Navigation")),
                                           app(QStringLiteral("Settings"), QStringLiteral("com.android.settings"), true)};
        }
        // 1536 bytes is 1.5 KiB and 1,073,741,824 bytes is exactly 1 GiB, the figures
        // trafficAndKernelPanels expects.
        harness.link->bootstrap["runtime"]["traffic"]["uplink_bytes"] = 1536;
        harness.link->bootstrap["runtime"]["traffic"]["downlink_bytes"] = 1'073'741'824;
        // Must be set before start(), which copies lanAddresses into the client options.
        lanAddresses = [this] { return lookUp(); };
        // Reduced motion, so figures and dialogs reach their final state without waiting for
        // animations.
        look->setValues(DesktopLookValues{false, true, 1.0});
        start();
        // resizeWindow waits for the new size and a drawn frame, unlike HomeClient's plain resize.
        if (!resizeWindow(size))
            qWarning("the window did not take its size");
    }

    // A coroutine: the counter rises on every call, failing ones included, and the thrown
    // StateError surfaces to whoever awaits the task.
    QCoro::Task<QStringList> lookUp() {
        ++lookups;
        if (lookupFails)
            throw StateError(QStringLiteral("no interfaces"));
        co_return addresses;
    }

    bool atHome() const { return pageKey() == QLatin1String("home"); }
    QString text(const QString &key) const {
        QQuickItem *item = find(key);
        return item ? item->property("text").toString() : QString();
    }
    // Also waits for a frame before aiming, so the click lands on current geometry; flush then
    // runs the controller's microtasks and pending events.
    void click(const QString &key) const {
        QVERIFY(waitForTransitions());
        QVERIFY(waitForFrame());
        QQuickItem *target = find(key);
        QVERIFY2(target, qPrintable(QStringLiteral("no visible item ") + key));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(client->window(), Qt::LeftButton, {}, centre.toPoint());
        flush();
    }
    // One key click per character, then a single flush.
    void type(const QString &text) const {
        for (const QChar c : text)
            QTest::keyClick(client->window(), c.toLatin1());
        flush();
    }
    void key(Qt::Key key) const {
        QTest::keyClick(client->window(), key);
        flush();
    }
    QString accessibleName(const QString &key) const {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(find(key));
        return face ? face->text(QAccessible::Name) : QString();
    }
    // -1 when the item is missing, which puts it above everything in an order comparison.
    double sceneY(const QString &key) const {
        QQuickItem *item = find(key);
        return item ? item->mapToScene(QPointF(0, 0)).y() : -1;
    }
    // From the home page into the per-application editor, with the blacklist mode chosen.
    void openEditorInBlacklistMode() const {
        QTRY_VERIFY(atHome());
        QTRY_VERIFY(shown("android-proxy-settings"));
        click("android-proxy-settings");
        QTRY_VERIFY(shown("android-proxy-mode-blacklist"));
        click("android-proxy-mode-blacklist");
    }
};

} // namespace

class HomePanelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Usage figures from the configuration, live rates and the chart from the polls.
    void trafficAndKernelPanels() {
        PanelsClient home(QSize(960, 720));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.shown("authorization-metrics"));
        QCOMPARE(home.text("traffic-total"), QStringLiteral("1.0 GiB"));
        QCOMPARE(home.text("traffic-download-value"), QStringLiteral("1.0 GiB"));
        QCOMPARE(home.text("traffic-upload-value"), QStringLiteral("1.5 KiB"));
        QCOMPARE(home.text("traffic-limit-value"), QStringLiteral("1 Mbps"));
        QCOMPARE(home.accessibleName("kernel-download-speed"), QStringLiteral("下载 0 bps"));
        QCOMPARE(home.accessibleName("kernel-traffic-chart"),
                 QStringLiteral("最近一分钟的实时网速图，下载 0 bps，上传 0 bps"));
        QVERIFY(!home.shown("android-proxy-settings"));
        QVERIFY(home.shown("desktop-mode-controls"));

        home.click("connection-button");
        QTRY_VERIFY(home.shown("connection-status-已连接"));
        // Two samples one second apart; the panel shows the newer one: 250,000 × 8 = 2,000,000,
        // read as 2 Mbps, and 2,000 × 8 = 16,000, read as 16 Kbps.
        home.harness.link->push(sampleEvent(base, 125'000, 1000));
        home.harness.link->push(sampleEvent(base + 1000, 250'000, 2000));
        home.flush();
        QTRY_COMPARE(home.text("kernel-download-speed-value"), QStringLiteral("2 Mbps"));
        QCOMPARE(home.text("kernel-upload-speed-value"), QStringLiteral("16 Kbps"));
        QCOMPARE(home.accessibleName("kernel-upload-speed"), QStringLiteral("上传 16 Kbps"));
        QCOMPARE(home.accessibleName("kernel-traffic-chart"),
                 QStringLiteral("最近一分钟的实时网速图，下载 2 Mbps，上传 16 Kbps"));

        // The read-out of the newest point under the pointer.
        QQuickItem *chart = home.find("kernel-traffic-chart");
        // Eight pixels in from the right edge, where the read-out is expected to show the newest
        // point.
        const QPointF right = chart->mapToScene(QPointF(chart->width() - 8, chart->height() / 2));
        QTest::mouseMove(home.client->window(), right.toPoint());
        // Only the ending is compared; the first line of the read-out is left unchecked.
        QTRY_VERIFY(chart->property("readoutText").toString().endsWith(QStringLiteral("\n↓ 2 Mbps\n↑ 16 Kbps")));
        // Forty pixels above the chart, outside it, which clears the read-out.
        const QPointF outside = chart->mapToScene(QPointF(chart->width() / 2, -40));
        QTest::mouseMove(home.client->window(), outside.toPoint());
        QTRY_COMPARE(chart->property("readoutText").toString(), QString());
    }

    // An idle, disconnected home page does not repaint the chart.
    void idleChartDoesNotRepaint() {
        PanelsClient home(QSize(960, 720));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.shown("kernel-traffic-chart"));
        QQuickItem *chart = home.find("kernel-traffic-chart");
        // Waits for the first paint, so the baseline is not taken before the chart has drawn at
        // all.
        QTRY_VERIFY(chart->property("paintCount").toInt() > 0);
        const int painted = chart->property("paintCount").toInt();
        // A disconnected status update, to which the chart must not respond with a repaint.
        home.harness.link->push(RuntimeEvent::fromResponse(RuntimeEventKind::status, replyOf(ConnectionPhase::disconnected)));
        // Five swapped frames give any scheduled repaint time to happen.
        for (int frame = 0; frame < 5; ++frame) {
            QVERIFY(home.waitForFrame());
        }
        QCOMPARE(chart->property("paintCount").toInt(), painted);
    }

    // Connected and idle: every second a new sample of the same rates comes in, a little off the
    // second; the picture stays, so nothing is painted. A rate is.
    void idleConnectedChartDoesNotRepaint() {
        PanelsClient home(QSize(960, 720));
        QTRY_VERIFY(home.atHome());
        home.click("connection-button");
        QTRY_VERIFY(home.shown("connection-status-已连接"));
        // Sixty samples of zero rates one second apart, all kept by the history as the next line
        // checks.
        for (int second = 0; second < 60; ++second) {
            home.harness.link->push(sampleEvent(base + second * 1000, 0, 0));
            home.flush();
        }
        QCOMPARE(home.harness.state().trafficHistory().samples().size(), 60);
        QQuickItem *chart = home.find("kernel-traffic-chart");
        QVERIFY(chart);
        QVERIFY(home.waitForFrame());
        const int painted = chart->property("paintCount").toInt();
        // Three milliseconds short of the next whole second with the same zero rates: the picture
        // does not change, so the paint count must stay.
        home.harness.link->push(sampleEvent(base + 60'000 - 3, 0, 0));
        home.flush();
        for (int frame = 0; frame < 3; ++frame) {
            QVERIFY(home.waitForFrame());
        }
        QCOMPARE(chart->property("paintCount").toInt(), painted);
        // A nonzero download rate changes the picture and must cause a repaint.
        home.harness.link->push(sampleEvent(base + 61'000, 500, 0));
        home.flush();
        QTRY_VERIFY(chart->property("paintCount").toInt() > painted);
    }

    // Keyboard: the switch turns sharing on, the dialog shows the endpoints once; copying marks
    // one row at a time; done closes; the info button reopens it.
    void switchingOnOpensTheGuideOnce() {
        PanelsClient home(QSize(960, 720));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.shown("lan-sharing-toggle"));
        // The info button shows only while sharing is on.
        QVERIFY(!home.shown("lan-sharing-info"));
        QCOMPARE(home.accessibleName("lan-sharing-toggle"), QStringLiteral("局域网共享"));
        // press uses focus and Space, so switching on is checked from the keyboard.
        home.press("lan-sharing-toggle");
        QTRY_VERIFY(home.shown("lan-sharing-guide"));
        QCOMPARE(home.harness.link->sentPreferences.last().lanSharingEnabled, true);
        QTRY_VERIFY(home.shown("lan-endpoint-SOCKS5"));
        // One address lookup for the first opening.
        QCOMPARE(home.lookups, 1);
        QCOMPARE(home.text("lan-endpoint-url-SOCKS5"), QStringLiteral("socks5://192.168.1.20:8501"));
        QCOMPARE(home.text("lan-endpoint-url-HTTP"), QStringLiteral("http://192.168.1.20:8502"));
        QVERIFY(home.shown("lan-sharing-subtitle"));
        QTRY_VERIFY(home.find("lan-sharing-toggle")->property("checked").toBool());

        home.press("copy-lan-SOCKS5");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("socks5://192.168.1.20:8501"));
        QCOMPARE(home.accessibleName("copy-lan-SOCKS5"), QStringLiteral("已复制完整地址"));
        // Copying the HTTP row clears the SOCKS5 row's copied state, so only one row at a time
        // shows as copied.
        home.click("copy-lan-HTTP");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:8502"));
        QCOMPARE(home.accessibleName("copy-lan-SOCKS5"), QStringLiteral("复制完整地址"));
        QCOMPARE(home.accessibleName("copy-lan-HTTP"), QStringLiteral("已复制完整地址"));

        home.press("lan-sharing-guide-done");
        QTRY_VERIFY(!home.shown("lan-sharing-guide"));
        home.click("lan-sharing-info");
        QTRY_VERIFY(home.shown("lan-sharing-guide"));
        // Reopening looks the addresses up again, taking lookups to two.
        QTRY_COMPARE(home.lookups, 2);
        // The copied mark does not carry over into the reopened dialog.
        QVERIFY(!home.shown("copied-mark-HTTP"));
        home.key(Qt::Key_Escape);
        QTRY_VERIFY(!home.shown("lan-sharing-guide"));

        // Switching off sends the change and opens nothing.
        home.click("lan-sharing-toggle");
        QTRY_COMPARE(home.harness.link->sentPreferences.last().lanSharingEnabled, false);
        // A short real wait in which a dialog opened by switching off would appear.
        QTest::qWait(20);
        QVERIFY(!home.shown("lan-sharing-guide"));
        QVERIFY(!home.shown("lan-sharing-info"));
    }

    // The switch shows the choice while the runtime takes it, and goes back when it refuses.
    void switchShowsTheChoiceAndReturnsOnRefusal() {
        PanelsClient home(QSize(960, 720));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.shown("lan-sharing-toggle"));
        // Held so the switch's shown state can be checked while the request is pending.
        Completion<RuntimeResponse> saving = home.harness.link->hold(QStringLiteral("setPreferences"));
        home.click("lan-sharing-toggle");
        QTRY_COMPARE(home.harness.link->count(QStringLiteral("setPreferences")), 1);
        // The switch already shows on before the runtime answers.
        QVERIFY(home.find("lan-sharing-toggle")->property("checked").toBool());
        saving.fail(std::make_exception_ptr(RuntimeError(QStringLiteral("refused"), QStringLiteral("internal"))));
        // After the refusal it goes back to off.
        QTRY_VERIFY(!home.find("lan-sharing-toggle")->property("checked").toBool());
        // A plain click moves nothing by itself: the shown state is the preference's.
        home.harness.link->fail(QStringLiteral("setPreferences"),
                                RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        // Keyboard this time, with the next setPreferences scripted to fail.
        home.find("lan-sharing-toggle")->forceActiveFocus();
        home.key(Qt::Key_Space);
        QTRY_COMPARE(home.harness.link->count(QStringLiteral("setPreferences")), 2);
        // Still off: the switch shows the preference, and the refused change never became one.
        QTRY_VERIFY(!home.find("lan-sharing-toggle")->property("checked").toBool());
    }

    // No address: the unavailable view; its retry looks again.
    void unavailableAddressesOfferRetry() {
        PanelsClient home(QSize(720, 900));
        // Set after construction: start() has run, but the first lookup happens only when sharing
        // is switched on.
        home.lookupFails = true;
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.find("lan-sharing-toggle"));
        home.find("lan-sharing-toggle")->forceActiveFocus();
        // Return activates the switch as Space does.
        home.key(Qt::Key_Return);
        QTRY_VERIFY(home.shown("lan-address-unavailable"));
        home.lookupFails = false;
        home.press("lan-address-retry");
        QTRY_VERIFY(home.shown("lan-endpoint-HTTP"));
        // Two lookups: the failed first one and the retry.
        QCOMPARE(home.lookups, 2);
    }

    // The switch cannot move while an operation runs.
    void switchDisabledWhileBusy() {
        PanelsClient home(QSize(960, 720));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.shown("lan-sharing-toggle"));
        Completion<RuntimeResponse> connecting = home.harness.link->hold(QStringLiteral("connect"));
        home.click("connection-button");
        // While the connect is held, the switch is disabled.
        QTRY_VERIFY(!home.find("lan-sharing-toggle")->isEnabled());
        home.click("lan-sharing-toggle");
        // Clicking the disabled switch sends no preferences.
        QVERIFY(home.harness.link->sentPreferences.isEmpty());
        connecting.complete(replyOf(ConnectionPhase::connected));
        QTRY_VERIFY(home.find("lan-sharing-toggle")->isEnabled());
    }

    // Android, narrow: the speed panel sits under the usage, the per-application row replaces
    // the mode controls.
    void androidNarrowOrder() {
        // At 480 wide the panels stack in one column, so their vertical order can be compared.
        PanelsClient home(QSize(480, 900), true);
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.find("connection-home"));
        QTRY_VERIFY(home.shown("android-proxy-settings"));
        QVERIFY(!home.shown("desktop-mode-controls"));
        // Each comparison checks that one panel's top edge lies above the next one's.
        QVERIFY(home.sceneY("traffic-panel") < home.sceneY("kernel-panel"));
        QVERIFY(home.sceneY("kernel-panel") < home.sceneY("android-proxy-settings"));
        QVERIFY(home.sceneY("android-proxy-settings") < home.sceneY("lan-sharing-control"));
        QCOMPARE(home.text("android-proxy-summary"), QStringLiteral("全局"));
    }

    // The editor: whitelist needs an application, search by package name in any case, done
    // applies and closes, the row's summary follows.
    void perAppEditorWhitelist() {
        PanelsClient home(QSize(960, 720), true);
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.shown("android-proxy-settings"));
        home.press("android-proxy-settings");
        QTRY_VERIFY(home.shown("android-proxy-page"));
        QVERIFY(home.shown("android-proxy-mode-grid"));
        QVERIFY(!home.shown("per-app-search"));
        // The applications are not fetched until a mode that needs the list is chosen.
        QCOMPARE(home.harness.link->count(QStringLiteral("listInstalledApps")), 0);

        home.press("android-proxy-mode-whitelist");
        QTRY_VERIFY(home.shown("installed-app-com.example.browser"));
        QCOMPARE(home.harness.link->count(QStringLiteral("listInstalledApps")), 1);
        QVERIFY(home.shown("per-app-whitelist-empty"));
        QVERIFY(!home.find("android-proxy-done")->isEnabled());
        // The system component is hidden at first.
        QVERIFY(!home.shown("installed-app-com.android.settings"));

        home.click("per-app-search");
        // An upper-case query that matches com.Google.Navigation by package name, so matching
        // ignores case; the browser's name and package do not contain it.
        home.type(QStringLiteral("GOOGLE"));
        home.flush();
        QTRY_VERIFY(!home.shown("installed-app-com.example.browser"));
        QVERIFY(home.shown("installed-app-com.Google.Navigation"));
        QVERIFY(home.shown("per-app-search-clear"));
        home.press("installed-app-com.Google.Navigation");
        // Selecting one application clears the empty-whitelist notice and enables done.
        QCOMPARE(home.text("per-app-selected"), QStringLiteral("已选 1 个"));
        QVERIFY(!home.shown("per-app-whitelist-empty"));
        QVERIFY(home.find("android-proxy-done")->isEnabled());
        home.press("per-app-search-clear");
        // Clearing the search brings back the full list while the selection stays, as the
        // preferences sent next show.
        QTRY_VERIFY(home.shown("installed-app-com.example.browser"));

        home.press("android-proxy-done");
        QTRY_VERIFY(!home.shown("android-proxy-page"));
        const ClientPreferences sent = home.harness.link->sentPreferences.last();
        QCOMPARE(sent.perApp.mode, PerAppMode::whitelist);
        // The sent whitelist holds exactly the one package selected.
        QCOMPARE(sent.perApp.allowed, QSet<QString>{QStringLiteral("com.Google.Navigation")});
        QTRY_COMPARE(home.text("android-proxy-summary"), QStringLiteral("白名单：1 个应用"));
        // After the editor closes, the installed-application load state returns to idle.
        QTRY_COMPARE(home.harness.state().installedAppsLoadState(), InstalledAppsLoadState::idle);
    }

    // System components: hidden at first; a query that only they match offers to show them.
    void perAppSystemComponents() {
        PanelsClient home(QSize(960, 720), true);
        home.openEditorInBlacklistMode();
        // A QVERIFY failure inside openEditorInBlacklistMode returns from the helper only; this
        // stops the test there.
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(home.shown("per-app-system-toggle"));
        QCOMPARE(home.accessibleName("per-app-system-toggle"), QStringLiteral("显示系统组件"));
        home.click("per-app-search");
        // Matches only the hidden system Settings application, so the editor offers to show system
        // components instead of the plain no-match notice.
        home.type(QStringLiteral("settings"));
        home.flush();
        QTRY_VERIFY(home.shown("per-app-show-system-empty"));
        QVERIFY(!home.shown("per-app-empty-noMatch"));
        home.press("per-app-show-system-empty");
        QTRY_VERIFY(home.shown("installed-app-com.android.settings"));
        // The toggle's accessible name flips once system components are shown.
        QCOMPARE(home.accessibleName("per-app-system-toggle"), QStringLiteral("隐藏系统组件"));

        // The button had the focus and is gone; back to the field.
        home.click("per-app-search");
        home.type(QStringLiteral("zzz"));
        home.flush();
        QTRY_VERIFY(home.shown("per-app-empty-noMatch"));

        // Escape leaves and discards the edits.
        home.find("android-proxy-page")->forceActiveFocus();
        home.key(Qt::Key_Escape);
        QTRY_VERIFY(!home.shown("android-proxy-page"));
        // Leaving with Escape discards the edits: no preferences are sent.
        QVERIFY(home.harness.link->sentPreferences.isEmpty());
    }

    // A refused apply keeps the page with the issue; its retry applies again.
    void perAppFailedApplyStays() {
        PanelsClient home(QSize(960, 720), true);
        home.openEditorInBlacklistMode();
        if (QTest::currentTestFailed())
            return;
        // Only the next setPreferences is refused; the retry below succeeds and the count reaches
        // two.
        home.harness.link->fail(QStringLiteral("setPreferences"),
                                RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        home.click("android-proxy-done");
        QTRY_VERIFY(home.shown("android-proxy-error"));
        QVERIFY(home.shown("android-proxy-page"));
        // The issue shows on the editor page, not as the home page's connection notice.
        QVERIFY(!home.shown("connection-error"));
        home.click("android-proxy-error-retry");
        QTRY_VERIFY(!home.shown("android-proxy-page"));
        QCOMPARE(home.harness.link->count(QStringLiteral("setPreferences")), 2);
    }
};

QTEST_MAIN(HomePanelsTest)
#include "tst_home_panels.moc"
