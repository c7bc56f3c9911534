// The home page and the route selection as the user drives them, on scripted runtime replies:
// items found by their element keys, clicked and typed at.

#include "look/theme.h"
#include "screens/route/route_sheet_layout.h"
#include "support/views_harness.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// The real views on a scripted controller, shown at size, at the home page.
struct HomeClient : ViewsHarness {
    // The bootstrap and entry node are set before start() so the first route shown is built from
    // them; edge-a is the entry node the route tile names later. The reduced-motion flag also goes
    // into the look before start, so the first page already uses it.
    explicit HomeClient(QSize size, bool reducedMotion = false) {
        harness.link->bootstrap = routeBootstrap();
        harness.identity->preferences->entryNode = QStringLiteral("edge-a");
        look->setValues(DesktopLookValues{false, reducedMotion, 1.0});
        start();
        // Resized without waiting for layout; tests that measure geometry call resizeWindow again.
        client->window()->resize(size);
        settle();
    }

    ScriptedRuntimeLink &link() const { return *harness.link; }
    bool atHome() const { return pageKey() == QLatin1String("home"); }
    QQuickItem *item(const QString &key) const { return find(key); }
    // Clicks the item's centre in scene coordinates once transitions end, since a busy stack view
    // ignores the mouse. A failing QVERIFY here returns from this helper only; the failure is
    // still recorded for the test.
    void click(const QString &key) const {
        QVERIFY(waitForTransitions());
        QQuickItem *target = find(key);
        QVERIFY2(target, qPrintable(QStringLiteral("no visible item ") + key));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(client->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    void key(Qt::Key key) const {
        QTest::keyClick(client->window(), key);
        settle();
    }
    // Empty when no accessibility interface comes back, so the comparison that follows fails
    // instead of reading from a null pointer.
    QString accessibleName(const QString &key) const {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(find(key));
        return face ? face->text(QAccessible::Name) : QString();
    }
};

} // namespace

class HomePageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Click to connect, the status and protected time follow; click again to disconnect.
    void powerButtonConnectsAndDisconnects() {
        HomeClient home(QSize(960, 600));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("wide-connection-page"));
        // Element keys carry the state text as a suffix, so whether a key is shown tells which
        // state the status displays.
        QVERIFY(home.shown("connection-status-未连接"));
        QVERIFY(home.shown("connection-power-off"));

        home.click("connection-button");
        QTRY_VERIFY(home.shown("connection-status-已连接"));
        // Exactly one connect request reached the scripted link; a second would mean the click was
        // handled twice.
        QCOMPARE(home.link().count("connect"), 1);
        QVERIFY(home.shown("connection-power-on"));
        // The protected-time read-out starts from zero right after the connect completes.
        QCOMPARE(home.item("connection-status-detail")->property("text").toString(), QStringLiteral("已保护 00:00"));
        // Once connected, the button's accessible name switches to the disconnect action.
        QCOMPARE(home.accessibleName("connection-button"), QStringLiteral("断开 VPN"));

        home.click("connection-button");
        QTRY_VERIFY(home.shown("connection-status-未连接"));
        QCOMPARE(home.link().count("disconnect"), 1);
    }

    // Screen readers hear every new connection state, wherever the focus is: the status has a
    // notification that announces each change after the first.
    void connectionStateChangesAreAnnounced() {
        HomeClient home(QSize(960, 600));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("connection-button"));
        QQuickItem *announcement = home.item("connection-status-announcement");
        QVERIFY(announcement);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(announcement);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::Notification);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("未连接"));

        QSignalSpy announced(announcement, SIGNAL(announced(QString)));
        // Holding the connect reply keeps the controller in the connecting state, so that
        // intermediate announcement can be observed before the reply is completed.
        Completion<RuntimeResponse> connecting = home.link().hold(QStringLiteral("connect"));
        home.press("connection-button");
        // The initial state was not announced; the first entry comes from the press.
        QTRY_COMPARE(announced.size(), 1);
        // Completing the held reply moves the state to connected, which produces the second
        // announcement.
        connecting.complete(replyOf(ConnectionPhase::connected));
        QTRY_COMPARE(announced.size(), 2);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("正在连接"));
        QCOMPARE(announced.at(1).at(0).toString(), QStringLiteral("已连接"));
        // The notification's own name follows the latest state.
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("已连接"));
    }

    // The button works from the keyboard alone, and shows the progress ring while connecting.
    void keyboardConnectShowsProgress_data() {
        QTest::addColumn<bool>("reducedMotion");
        QTest::newRow("animated") << false;
        QTest::newRow("reduced motion") << true;
    }
    void keyboardConnectShowsProgress() {
        QFETCH(bool, reducedMotion);
        // The row's flag goes into the look before start, so the whole page is built with or
        // without motion.
        HomeClient home(QSize(960, 600), reducedMotion);
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("connection-button"));
        Completion<RuntimeResponse> connecting = home.link().hold(QStringLiteral("connect"));
        home.press("connection-button");
        QTRY_VERIFY(home.shown("connection-status-正在连接"));
        QVERIFY(home.shown("connection-button-label-正在连接"));
        // The animated ring and its icon appear only with motion; the static indicator only
        // without it.
        QCOMPARE(home.shown("connection-progress"), !reducedMotion);
        QCOMPARE(home.shown("connection-progress-icon-connecting"), !reducedMotion);
        QCOMPARE(home.shown("connection-progress-static"), reducedMotion);
        // The button stays disabled while the connect is pending, so a second press cannot send
        // another request.
        QVERIFY(!home.item("connection-button")->isEnabled());
        connecting.complete(replyOf(ConnectionPhase::connected));
        QTRY_VERIFY(home.shown("connection-status-已连接"));
        QVERIFY(!home.shown("connection-progress"));
    }

    // Narrow: the route selection is a pushed page; choosing and applying a host pops it and
    // the tile names the new route.
    void routeChangeOnThePage() {
        // At 720 wide the route selection opens as a pushed page; the 960-wide tests below get a
        // dialog instead.
        HomeClient home(QSize(720, 700));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("connection-home"));
        home.click("current-route-tile");
        QTRY_VERIFY(home.shown("route-selector-page"));
        // Apply stays disabled until a different host is chosen, and the osaka host is listed but
        // cannot be picked.
        QVERIFY(!home.item("route-apply")->isEnabled());
        QVERIFY(!home.item("landing-node-osaka")->isEnabled());
        home.click("landing-node-paris");
        QTRY_VERIFY(home.item("route-apply")->isEnabled());
        home.click("route-apply");
        // Applying pops the page, and the preferences sent carry the chosen host slug.
        QTRY_VERIFY(!home.item("route-selector-page"));
        QCOMPARE(home.link().sentPreferences.last().hostSlug, QStringLiteral("paris"));
        // QTRY because the tile's name changes only after the runtime's reply comes back through
        // the controller.
        QTRY_COMPARE(home.accessibleName("current-route-tile"),
                     QStringLiteral("入口节点 edge-a，落地节点 Host paris，地区负载 13%。"));
    }

    // The chosen landing host went offline: the home tile and, reached by keyboard, the route
    // selection say so instead of blaming the network; with no entry nodes listed the entry
    // chip says that too.
    void unusableRouteSaysWhy() {
        // A bare ViewsHarness instead of HomeClient, because the bootstrap and preferences must be
        // altered before start(), and HomeClient starts in its constructor.
        ViewsHarness ui;
        ui.harness.link->bootstrap = routeBootstrap();
        // No entry nodes listed, no saved entry node, and osaka as the saved host: the route is
        // unusable at both ends.
        ui.harness.link->bootstrap["runtime"]["entry_nodes"] = Json::array();
        ui.harness.identity->preferences->entryNode.clear();
        ui.harness.identity->preferences->hostSlug = QStringLiteral("osaka");
        ui.start();
        QTRY_COMPARE(ui.pageKey(), QStringLiteral("home"));
        // Collects the text of each visible QObject descendant of the keyed item that has a text
        // property; items shown inside it but parented elsewhere are not QObject children and are
        // missed.
        const auto texts = [&ui](const QString &key) {
            QStringList found;
            for (QQuickItem *text : ui.find(key)->findChildren<QQuickItem *>())
                if (text->isVisible() && text->property("text").isValid())
                    found.append(text->property("text").toString());
            return found;
        };
        QTRY_VERIFY(ui.find(QStringLiteral("current-route-tile")));
        const QStringList tile = texts(QStringLiteral("current-route-tile"));
        QVERIFY2(tile.contains(QStringLiteral("入口 暂无节点")), qPrintable(tile.join(u'|')));
        QVERIFY2(tile.contains(QStringLiteral("当前不可用")), qPrintable(tile.join(u'|')));
        // press goes through focus and Space, so the tile is shown to open the selection from the
        // keyboard.
        ui.press(QStringLiteral("current-route-tile"));
        QTRY_VERIFY(ui.shown(QStringLiteral("route-hint")));
        QTRY_VERIFY(texts(QStringLiteral("route-hint")).contains(QStringLiteral("所选落地节点当前不可用")));
        // The hint must not fall back to the generic network-failure text.
        QVERIFY(!texts(QStringLiteral("route-hint")).contains(QStringLiteral("网络连接失败")));
        QVERIFY(!ui.find(QStringLiteral("route-apply"))->isEnabled());
    }

    // Wide: a dialog; Escape is refused while the apply runs and closes it afterwards.
    void dialogRefusesEscapeWhileBusy() {
        HomeClient home(QSize(960, 600));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("current-route-tile"));
        home.click("current-route-tile");
        QTRY_VERIFY(home.shown("route-selector-dialog"));
        home.click("landing-node-paris");
        // Holding the setPreferences reply keeps the apply running, so Escape arrives while the
        // dialog is busy.
        Completion<RuntimeResponse> saving = home.link().hold(QStringLiteral("setPreferences"));
        home.click("route-apply");
        QTRY_VERIFY(home.shown("route-selector-progress"));
        home.key(Qt::Key_Escape);
        // A short real wait gives a close animation or a queued close the chance to happen before
        // checking that none did.
        QTest::qWait(50);
        QVERIFY(home.shown("route-selector-dialog"));
        QVERIFY(!home.item("route-cancel")->isEnabled());
        QVERIFY(!home.item("route-close")->isEnabled());
        // The reply echoes the sent preferences, so the apply counts as accepted and the dialog
        // closes.
        RuntimeResponse accepted = replyOf(ConnectionPhase::disconnected);
        accepted.preferences = home.link().sentPreferences.last();
        saving.complete(accepted);
        QTRY_VERIFY(!home.item("route-selector-dialog"));
    }

    void escapeClosesAnIdleSheet() {
        HomeClient home(QSize(960, 600));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("current-route-tile"));
        home.click("current-route-tile");
        QTRY_VERIFY(home.shown("route-selector-dialog"));
        home.key(Qt::Key_Escape);
        QTRY_VERIFY(!home.item("route-selector-dialog"));
        // Closing with Escape sends no preferences.
        QVERIFY(home.link().sentPreferences.isEmpty());
    }

    // The route dialog dims the page without hiding it, and is as high as its content, at most
    // the box's maximum (then its list scrolls).
    void routeDialogDimsAndFitsItsContent_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("fits");
        QTest::newRow("1400x1000: as high as the content") << QSize(1400, 1000) << true;
        QTest::newRow("960x480: the maximum, scrolling") << QSize(960, 480) << false;
    }
    void routeDialogDimsAndFitsItsContent() {
        QFETCH(QSize, size);
        QFETCH(bool, fits);
        // Reduced motion, so the dim layer is at its final opacity when the frame is grabbed.
        HomeClient home(size, true);
        QTRY_VERIFY(home.atHome());
        // The constructor's resize does not wait; this one waits for the new size and a drawn
        // frame before the corner is sampled.
        QVERIFY(home.resizeWindow(size));
        // A point four pixels in from the bottom-left corner, sampled before and after the dialog
        // opens.
        const QPoint corner(4, size.height() - 4);
        const QColor before = home.client->window()->grabWindow().pixelColor(corner);
        home.click("current-route-tile");
        QTRY_VERIFY(home.shown("route-selector-dialog"));
        QVERIFY(home.waitForFrame());

        const QColor dimmed = home.client->window()->grabWindow().pixelColor(corner);
        QVERIFY2(dimmed.lightness() < before.lightness(), "the page is dimmed");
        // Dimmed but above half the original: a lightness of 240 before must land between 121 and
        // 239.
        QVERIFY2(dimmed.lightness() > before.lightness() / 2, "the page still shows through");

        QQuickItem *card = home.item("route-selector-dialog");
        QQuickItem *list = home.item("route-selector-list");
        const double maxHeight = routeDialogBox(size.width(), size.height()).maxHeight;
        // How much of the list's content lies past its visible height; up to half a pixel counts
        // as none, allowing for fractional layout.
        const double hidden = list->property("contentHeight").toDouble() - list->height();
        if (fits) {
            QVERIFY(card->height() < maxHeight);
            QVERIFY2(hidden <= 0.5, "the whole list shows");
        } else {
            // With too little room the card takes exactly routeDialogBox's maximum and the list
            // scrolls.
            QCOMPARE(card->height(), maxHeight);
            QVERIFY2(hidden > 0, "the list scrolls");
        }
    }

    void modeSelectorsCallTheController() {
        HomeClient home(QSize(960, 600));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("routing-mode-select-field"));
        home.click("routing-mode-select-field");
        QTRY_VERIFY(home.shown("routing-mode-select-option-global"));
        home.click("routing-mode-select-option-global");
        // Choosing global sends a single preferences update carrying the routing mode.
        QTRY_COMPARE(home.link().sentPreferences.size(), 1);
        QCOMPARE(home.link().sentPreferences.last().routingMode, RoutingMode::global);

        home.click("capture-mode-select-field");
        QTRY_VERIFY(home.shown("capture-mode-select-option-tun"));
        home.click("capture-mode-select-option-tun");
        // Capture mode goes by its own call and is stored in the settings, not in the preferences.
        QTRY_VERIFY(home.link().calls.contains(QStringLiteral("setCaptureMode:tun")));
        QTRY_COMPARE(home.harness.settings->storedCaptureModes, QList<CaptureMode>{CaptureMode::tun});

        // A pick shows at once and goes back when the runtime refuses it.
        QQuickItem *routing = home.item("routing-mode-select-field");
        // The index of the current choice, global, kept to compare against after the refused
        // change.
        const int global = routing->property("currentIndex").toInt();
        Completion<RuntimeResponse> saving = home.link().hold(QStringLiteral("setPreferences"));
        home.click("routing-mode-select-field");
        QTRY_VERIFY(home.shown("routing-mode-select-option-smart"));
        home.click("routing-mode-select-option-smart");
        // The second setPreferences call is the held one; the first was the global pick.
        QTRY_COMPARE(home.link().calls.count(QStringLiteral("setPreferences")), 2);
        // The field shows the new pick at once, before the runtime answers.
        QVERIFY(routing->property("currentIndex").toInt() != global);
        saving.fail(std::make_exception_ptr(RuntimeError(QStringLiteral("refused"), QStringLiteral("internal"))));
        // After the refusal the field returns to the remembered index.
        QTRY_COMPARE(routing->property("currentIndex").toInt(), global);
    }

    void themeMenuSwitchesTheLook() {
        HomeClient home(QSize(960, 600));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("theme-mode-toggle"));
        // The look's dark flag is false and the mode is system, so the theme starts light.
        QVERIFY(!home.client->theme().dark());
        home.click("theme-mode-toggle");
        QTRY_VERIFY(home.shown("theme-mode-option-dark"));
        // A theme-mode-selected key marks the option currently chosen.
        QVERIFY(home.shown("theme-mode-selected-system"));
        home.click("theme-mode-option-dark");
        QTRY_VERIFY(home.client->theme().dark());
        home.click("theme-mode-toggle");
        QTRY_VERIFY(home.shown("theme-mode-selected-dark"));
        QVERIFY(!home.shown("theme-mode-selected-system"));
    }

    void failedConnectShowsANotice() {
        HomeClient home(QSize(960, 600));
        QTRY_VERIFY(home.atHome());
        QTRY_VERIFY(home.item("connection-button"));
        // Scripts the next connect to be refused with a runtime error.
        home.link().fail(QStringLiteral("connect"), RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        home.click("connection-button");
        QTRY_VERIFY(home.shown("connection-error"));
        // The notice's accessible name equals the title of the issue the controller state exposes,
        // so screen readers hear the same issue the state holds.
        QCOMPARE(home.accessibleName("connection-error"), home.harness.state().visibleIssue()->title());
        QTRY_VERIFY(home.shown("connection-status-未连接"));
    }
};

QTEST_MAIN(HomePageTest)
#include "tst_home_page.moc"
