// The root page and the gate pages over a scripted controller: which page each state selects,
// the quit-failure layer, the foreground reports, and each gate page's main paths.

#include "app/foreground_listener.h"
#include "copy/client_copy.h"
#include "support/async_test.h"
#include "support/views_harness.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Swaps only the authorization link in the authorization bootstrap, so a test can compare the QR
// code, the opened link and the clipboard with a string it knows. Calling it again with a second
// link stands for the server handing out a fresh link.
Json accessBootstrap(const QString &link) {
    Json bootstrap = authorizationBootstrap();
    bootstrap["access"]["authorization_url"] = link.toStdString();
    return bootstrap;
}

// The ready bootstrap plus a linux release entry. With 1.0.0 as the first version passed to
// releaseJson, the tests expect the home page with an optional update prompt. In
// pageFollowsTheGate, 2.0.0 for both versions gives the update-required page instead. Passing
// 1.1.0 and then 1.2.0 offers two different newer versions.
Json optionalUpdateBootstrap(const QString &latest) {
    Json bootstrap = readyBootstrap();
    bootstrap["release"] = releaseJson(QStringLiteral("linux"), QStringLiteral("1.0.0"), latest);
    return bootstrap;
}

} // namespace

// Every slot that needs a window builds its own ViewsHarness, so no page, notice or pending call
// carries over from one test to the next. foregroundRule needs none because it only calls a free
// function.
class RootPagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The setup word picks how the harness is primed before start-up. The key is the page key
    // expected right after start, and the element is an object name that must become visible; an
    // empty element skips that check.
    void pageFollowsTheGate_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("element");
        // The ready row changes nothing, so it covers the harness defaults, which lead to the home
        // page.
        QTest::newRow("ready, access ready, current") << "ready" << "home" << "";
        QTest::newRow("authorization required") << "access" << "access" << "authorization-qr";
        QTest::newRow("update required") << "update" << "update" << "update-recheck";
        // The bootstrap asks for authorization and also carries a release that forces an update.
        // Expecting the update page shows that the update gate wins over the access gate.
        QTest::newRow("update required hides access") << "update+access" << "update" << "update-recheck";
        QTest::newRow("identity failure") << "identity-failure" << "failure" << "issue-retry";
        QTest::newRow("initialize still running") << "held" << "boot" << "startup-label";
        // With no bootstrap in the replies the access state stays unknown, and the row expects the
        // failure page, not the access or home page.
        QTest::newRow("ready without bootstrap: access unknown") << "no-bootstrap" << "failure" << "issue-page";
    }
    void pageFollowsTheGate() {
        QFETCH(QString, setup);
        QFETCH(QString, key);
        QFETCH(QString, element);
        ViewsHarness ui;
        // Only the held row fills this optional, which keeps initialize pending so the boot page
        // stays up during the checks.
        std::optional<Completion<RuntimeResponse>> held;
        if (setup == "access")
            ui.harness.link->bootstrap = authorizationBootstrap();
        else if (setup == "update")
            ui.harness.link->bootstrap = updateRequiredBootstrap();
        else if (setup == "update+access") {
            Json bootstrap = authorizationBootstrap();
            bootstrap["release"] = releaseJson(QStringLiteral("linux"), QStringLiteral("2.0.0"), QStringLiteral("2.0.0"));
            ui.harness.link->bootstrap = bootstrap;
        } else if (setup == "identity-failure")
            ui.harness.identity->failure = std::make_exception_ptr(StateError(QStringLiteral("无法读取设备身份")));
        else if (setup == "held")
            held = ui.harness.link->hold(QStringLiteral("initialize"));
        else if (setup == "no-bootstrap")
            ui.harness.link->bootstrapInReplies = false;
        // All priming happens before start, because the page key is read straight after it.
        ui.start();
        // A plain QCOMPARE, not QTRY: the page key must already be settled when start returns.
        // Only the element's visibility is polled, because showing it can take frames.
        QCOMPARE(ui.pageKey(), key);
        if (!element.isEmpty())
            QTRY_VERIFY2(ui.shown(element), qPrintable(element));
        // The held initialize is completed before ui goes out of scope, so the test does not end
        // with the call still pending.
        if (held)
            held->complete(replyOf(ConnectionPhase::disconnected, readyBootstrap()));
    }

    // A start-up that failed before any bootstrap shows its issue, and the retry runs start-up
    // again; with no issue at all the page shows the generic service issue.
    void failurePageRetriesStartup() {
        ViewsHarness ui;
        // The identity failure stops start-up before any bootstrap exists, so the failure page
        // shows this issue.
        ui.harness.identity->failure = std::make_exception_ptr(StateError(QStringLiteral("无法读取设备身份")));
        ui.start();
        QCOMPARE(ui.pageKey(), QStringLiteral("failure"));
        // The failure is cleared first so that the retry can get through.
        ui.harness.identity->failure = nullptr;
        ui.press(QStringLiteral("issue-retry"));
        QCOMPARE(ui.pageKey(), QStringLiteral("home"));
        // One initialize in all: the failed first start-up never reached it, so the single call
        // comes from the retry.
        QCOMPARE(ui.harness.link->count(QStringLiteral("initialize")), 1);
    }
    void failurePageWithoutIssueShowsTheServiceIssue() {
        ViewsHarness ui;
        // The replies carry no bootstrap and identity does not fail, so there is no specific issue
        // to show. The title compared below is the generic service issue.
        ui.harness.link->bootstrapInReplies = false;
        ui.start();
        QQuickItem *title = ui.find(QStringLiteral("issue-title"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), QStringLiteral("服务响应异常"));
        QTRY_VERIFY(ui.shown(QStringLiteral("issue-retry")));
    }

    // The quit-failure layer lies over any page; continuing removes it and keeps the page.
    void quitFailureOverlayOverAnyPage_data() {
        // The authorization flag decides which page lies beneath the overlay: the access page when
        // set, the home page otherwise.
        QTest::addColumn<bool>("authorization");
        QTest::addColumn<QString>("key");
        QTest::newRow("over the access page") << true << "access";
        QTest::newRow("over the home page") << false << "home";
    }
    void quitFailureOverlayOverAnyPage() {
        QFETCH(bool, authorization);
        QFETCH(QString, key);
        ViewsHarness ui;
        if (authorization)
            ui.harness.link->bootstrap = authorizationBootstrap();
        ui.start();
        QCOMPARE(ui.pageKey(), key);
        // The overlay is checked absent first, so its appearance afterwards can only come from the
        // reported quit failure.
        QTRY_VERIFY(!ui.shown(QStringLiteral("quit-failure-overlay")));
        ui.harness.controller->reportPlatformQuitFailure();
        settle();
        QTRY_VERIFY(ui.shown(QStringLiteral("quit-failure-overlay")));
        QQuickItem *message = ui.find(QStringLiteral("quit-failure-message"));
        QVERIFY(message);
        QCOMPARE(message->property("text").toString(),
                 QStringLiteral("客户端窗口没有关闭\n系统网络已经恢复。可以继续使用 Brimlo，或重试退出。"));

        // Retry counts one quit request. Continue is then pressed on the same overlay.
        ui.press(QStringLiteral("quit-failure-retry"));
        QCOMPARE(ui.quitRequests, 1);
        ui.press(QStringLiteral("quit-failure-continue"));
        QTRY_VERIFY(!ui.shown(QStringLiteral("quit-failure-overlay")));
        // The page key is the same as before the report: the overlay lies over the page and never
        // replaces it.
        QCOMPARE(ui.pageKey(), key);
    }
    void quitFailureOverlayOverTheStartupPage() {
        ViewsHarness ui;
        // Initialize is held so that the boot page is still the current page when the quit failure
        // arrives.
        Completion<RuntimeResponse> held = ui.harness.link->hold(QStringLiteral("initialize"));
        ui.start();
        QCOMPARE(ui.pageKey(), QStringLiteral("boot"));
        ui.harness.controller->reportPlatformQuitFailure();
        settle();
        QTRY_VERIFY(ui.shown(QStringLiteral("quit-failure-overlay")));
        // The start-up wordmark is still visible, so the overlay covers the boot page and does not
        // replace it.
        QTRY_VERIFY(ui.shown(QStringLiteral("startup-wordmark")));
        // Releases the held initialize so that the test does not end with it pending.
        held.complete(replyOf(ConnectionPhase::disconnected, readyBootstrap()));
    }

    // A change that keeps the page key updates the page in place; a new key replaces it.
    void sameKeyUpdatesInPlace() {
        ViewsHarness ui;
        ui.harness.link->bootstrap = accessBootstrap(QStringLiteral("https://example.com/authorize?code=1"));
        ui.start();
        // The page pointer is kept so it can be compared after the refresh.
        QQuickItem *page = ui.find(QStringLiteral("access"));
        QVERIFY(page);
        QQuickItem *qr = ui.find(QStringLiteral("authorization-qr"));
        QVERIFY(qr);
        const QString link = QStringLiteral("https://example.com/authorize?code=2");
        // The new link differs only in its code, so the page key stays "access" after the refresh.
        ui.harness.link->bootstrap = accessBootstrap(link);
        ui.press(QStringLiteral("access-refresh"));
        // The same pointer means the page object was updated in place and not rebuilt.
        QCOMPARE(ui.find(QStringLiteral("access")), page);
        // Polled, because the QR code's value may reach the item only after the event loop runs.
        QTRY_COMPARE(qr->property("value").toString(), link);

        // A ready bootstrap changes the key to home, so this time the access page is replaced.
        ui.harness.link->bootstrap = readyBootstrap();
        ui.press(QStringLiteral("access-refresh"));
        QCOMPARE(ui.pageKey(), QStringLiteral("home"));
        // Polled, because the outgoing page can stay on screen while it fades out.
        QTRY_VERIFY(!ui.shown(QStringLiteral("access")));
    }

    // Animations on: the outgoing page fades while the incoming one appears; off: at once.
    void pageSwitchFadesUnlessMotionIsReduced() {
        // Runs with reduced motion first, then without it. Each pass builds a fresh harness, so
        // the first pass leaves nothing behind.
        for (const bool reduced : {true, false}) {
            ViewsHarness ui;
            // The second field of DesktopLookValues is the reduced-motion flag, as the loop
            // variable names it. The third is the text scale.
            ui.look->setValues(DesktopLookValues{false, reduced, 1.0});
            ui.harness.link->bootstrap = authorizationBootstrap();
            ui.start();
            ui.harness.link->bootstrap = readyBootstrap();
            ui.press(QStringLiteral("access-refresh"));
            QCOMPARE(ui.pageKey(), QStringLiteral("home"));
            auto *stack = ui.client->window()->findChild<QQuickItem *>(QStringLiteral("root-pages"));
            QVERIFY(stack);
            // Right after the switch the stack is busy exactly when animations are on. With
            // reduced motion it has already finished.
            QCOMPARE(stack->property("busy").toBool(), !reduced);
            // Either way the stack ends up idle.
            QTRY_VERIFY(!stack->property("busy").toBool());
            QTRY_VERIFY(!ui.shown(QStringLiteral("access")));
        }
    }

    // The first click counts: the page that appears takes a click while it still fades in, and
    // the start-up page fading out beneath it takes none.
    void firstClickReachesTheIncomingPage() {
        ViewsHarness ui;
        // Initialize is held so that the switch happens later, from the boot page to the home
        // page, under the test's control.
        Completion<RuntimeResponse> held = ui.harness.link->hold(QStringLiteral("initialize"));
        ui.start();
        QCOMPARE(ui.pageKey(), QStringLiteral("boot"));
        auto *pages = ui.client->window()->findChild<QQuickItem *>(QStringLiteral("root-pages"));
        QVERIFY(pages);
        // A long fade, so that the click surely lands while both pages are on screen.
        pages->setProperty("fadeDuration", 60000);
        RuntimeResponse ready = replyOf(ConnectionPhase::disconnected, readyBootstrap());
        // The ready reply also carries preferences, and the connection button is checked to be
        // enabled before the click.
        ready.preferences = tokyoPreferences();
        held.complete(ready);
        ViewsHarness::flush();
        QCOMPARE(ui.pageKey(), QStringLiteral("home"));
        // A rendered frame ensures the fade is actually under way before the stack is checked.
        QVERIFY(ui.waitForFrame());
        // Busy stack plus the visible start-up wordmark: both pages are on screen when the click
        // lands.
        QVERIFY(pages->property("busy").toBool());
        QVERIFY(ui.shown(QStringLiteral("startup-wordmark")));

        QQuickItem *button = ui.find(QStringLiteral("connection-button"));
        QVERIFY(button && button->isEnabled());
        // QTest::mouseClick takes window coordinates, so the button's centre is mapped to the
        // scene first.
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(ui.client->window(), Qt::LeftButton, {}, centre.toPoint());
        ViewsHarness::flush();
        // Exactly one connect call shows that the click reached the incoming page and was not
        // swallowed by the fading start-up page.
        QTRY_COMPARE(ui.harness.link->count(QStringLiteral("connect")), 1);
    }

    // Hiding or minimizing the window reports the client as in the background; showing it
    // reports it in the foreground.
    void windowVisibilityReachesTheController() {
        ViewsHarness ui;
        ui.start();
        QQuickWindow *window = ui.client->window();
        // Hiding the window must turn foreground off on the controller and also send
        // setVisible:false over the link.
        window->hide();
        settle();
        QVERIFY(!probe(*ui.harness.controller).foreground());
        QVERIFY(ui.harness.link->calls.contains(QStringLiteral("setVisible:false")));
        window->show();
        settle();
        QVERIFY(probe(*ui.harness.controller).foreground());
    }
    // Each row pairs a window visibility with an application state. The rows show that Windowed,
    // Maximized and FullScreen windows count as foreground while the application is Active or
    // Inactive. A Minimized or Hidden window, or an application that is Hidden or Suspended, does
    // not.
    void foregroundRule_data() {
        QTest::addColumn<int>("visibility");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("foreground");
        QTest::newRow("shown, active") << int(QWindow::Windowed) << int(Qt::ApplicationActive) << true;
        // Inactive still counts as foreground: the window can be visible without holding the input
        // focus.
        QTest::newRow("shown, inactive") << int(QWindow::Maximized) << int(Qt::ApplicationInactive) << true;
        QTest::newRow("minimized") << int(QWindow::Minimized) << int(Qt::ApplicationInactive) << false;
        QTest::newRow("hidden") << int(QWindow::Hidden) << int(Qt::ApplicationActive) << false;
        QTest::newRow("application hidden") << int(QWindow::Windowed) << int(Qt::ApplicationHidden) << false;
        QTest::newRow("application suspended") << int(QWindow::FullScreen) << int(Qt::ApplicationSuspended) << false;
    }
    void foregroundRule() {
        QFETCH(int, visibility);
        QFETCH(int, state);
        QFETCH(bool, foreground);
        // isForeground is a plain function, so no harness or window is needed for these rows.
        QCOMPARE(isForeground(QWindow::Visibility(visibility), Qt::ApplicationState(state)), foreground);
    }

    // The tray's slice is there at once and follows the connection.
    void traySelectionFollowsTheState() {
        ViewsHarness ui;
        ui.start();
        // The tray's slice is read straight after start, before any state change, and already
        // carries the host name.
        QCOMPARE(ui.client->traySelection().hostName, QStringLiteral("Host tokyo"));
        // The spy is created after start, so it counts only the changes the connect below causes.
        QSignalSpy changes(ui.client.get(), &ClientApplication::traySelectionChanged);
        auto connecting = ui.harness.controller->connect();
        settle();
        QVERIFY(!changes.isEmpty());
        // After settle the slice reports the connected phase, so the tray follows the controller.
        QCOMPARE(ui.client->traySelection().phase, ConnectionPhase::connected);
    }

    // Access page: open, copy and refresh with their busy flags.
    void accessOpenCopyAndRefresh() {
        ViewsHarness ui;
        const QString link = QStringLiteral("https://example.com/authorize?code=1");
        ui.harness.link->bootstrap = accessBootstrap(link);
        ui.start();
        QTRY_VERIFY(ui.shown(QStringLiteral("authorization-qr-code")));

        Completion<void> opening;
        // Holding the link opener keeps the open pending until opening is completed, so the busy
        // state can be observed.
        ui.harness.links->held = opening;
        ui.press(QStringLiteral("access-open"));
        // The link is recorded when the press happens, before the open finishes.
        QCOMPARE(ui.harness.links->opened, QStringList{link});
        QVERIFY(!ui.find(QStringLiteral("access-open"))->isEnabled());
        // The failure is set before completion, so the pending open ends with an error.
        ui.harness.links->failure = std::make_exception_ptr(StateError(QStringLiteral("no browser")));
        opening.complete();
        settle();
        // The button comes back even on failure, so a broken browser does not leave the action
        // stuck.
        QVERIFY2(ui.find(QStringLiteral("access-open"))->isEnabled(), "a failed open still clears the flag");

        ui.press(QStringLiteral("access-copy"));
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        // The notice text is looked up from the window rather than the page, since the notice
        // lives outside the access page.
        QQuickItem *notice = ui.client->window()->findChild<QQuickItem *>(QStringLiteral("notice-text"));
        QVERIFY(notice);
        QCOMPARE(notice->property("text").toString(), QStringLiteral("链接已复制"));

        // refreshAccess is held so that the second press below happens while the first refresh is
        // still running.
        Completion<RuntimeResponse> refreshing = ui.harness.link->hold(QStringLiteral("refreshAccess"));
        ui.press(QStringLiteral("access-refresh"));
        QVERIFY(!ui.find(QStringLiteral("access-refresh"))->isEnabled());
        // A second press while the first refresh runs starts nothing.
        QMetaObject::invokeMethod(ui.find(QStringLiteral("access-refresh")), "clicked");
        settle();
        QCOMPARE(ui.harness.link->count(QStringLiteral("refreshAccess")), 1);
        // The refresh completes with the same link, so the page stays on access and only its busy
        // flag changes.
        refreshing.complete(replyOf(ConnectionPhase::disconnected, accessBootstrap(link)));
        settle();
        QVERIFY(ui.find(QStringLiteral("access-refresh"))->isEnabled());
    }

    // Television: no browser, so the access page offers only a new link (focused) beside the QR
    // code, and the update page a QR code of the download address instead of the download button.
    void televisionPagesOfferCodesInsteadOfLinks() {
        {
            ViewsHarness ui;
            ui.harness.link->bootstrap = authorizationBootstrap();
            // The second argument of start switches on the television mode that this test's
            // comment describes.
            ui.start(ThemeMode::system, true);
            QTRY_VERIFY(ui.shown(QStringLiteral("authorization-qr-code")));
            QTRY_VERIFY(!ui.shown(QStringLiteral("access-open")));
            QTRY_VERIFY(!ui.shown(QStringLiteral("access-copy")));
            QQuickItem *refresh = ui.find(QStringLiteral("access-refresh-tv"));
            QVERIFY(refresh);
            // On television the new-link action takes the focus by itself, since no mouse is
            // assumed.
            QTRY_VERIFY(refresh->hasActiveFocus());
        }
        {
            ViewsHarness ui;
            ui.harness.link->bootstrap = updateRequiredBootstrap();
            ui.start(ThemeMode::system, true);
            QTRY_VERIFY(ui.shown(QStringLiteral("update-download-qr")));
            QTRY_VERIFY(!ui.shown(QStringLiteral("update-download")));
            // On the update page the recheck action holds the initial focus, and the download
            // button is gone.
            QTRY_VERIFY(ui.find(QStringLiteral("update-recheck"))->hasActiveFocus());
        }
    }

    // Header and details card: 5 : 6 of the content side by side, stacked below 840 wide with
    // the card across the content and the actions inside it. The arrangement depends on the
    // final size and text scale only: not on the look, nor on what the page went through to get
    // there (grown from a smaller window, the text scale changed after it was built, a notice
    // shown over it).
    void updatePageLayout_data() {
        // The path column names how the page reaches its final state: empty for built at that
        // size, grow for resized up from 720x480, scale for the text scale raised after the page
        // was built, and notice for an update notice shown over it. Every path must give the same
        // arrangement.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sideBySide");
        // At 960 wide the margins are 24, so the row spans 960 - 48 = 912. A gap of 56 leaves 856,
        // split 5 : 6, which gives a header of about 389.1 and a card of about 466.9.
        QTest::newRow("960x600 side by side") << QSize(960, 600) << 1.0 << false << "" << true;
        // 720 is below 840, so the page stacks. The card spans 720 - 2 * 20 = 680.
        QTest::newRow("720x480 stacked") << QSize(720, 480) << 1.0 << false << "" << false;
        for (const bool dark : {false, true}) {
            const char *look = dark ? "dark" : "light";
            QTest::addRow("text 1.5, %s", look) << QSize(960, 600) << 1.5 << dark << "" << true;
            QTest::addRow("text 1.5, %s, grown from 720x480", look) << QSize(960, 600) << 1.5 << dark << "grow" << true;
            QTest::addRow("text 1.5, %s, scale raised after", look) << QSize(960, 600) << 1.5 << dark << "scale" << true;
            QTest::addRow("text 1.5, %s, notice shown", look) << QSize(960, 600) << 1.5 << dark << "notice" << true;
            // Even at 960 wide, text scale 1.8 makes the page stack. The expected card width is
            // 960 - 48 = 912.
            QTest::addRow("text 1.8, %s, scale raised after", look) << QSize(960, 600) << 1.8 << dark << "scale" << false;
        }
    }
    void updatePageLayout() {
        QFETCH(QSize, size);
        QFETCH(double, textScale);
        QFETCH(bool, dark);
        QFETCH(QString, path);
        QFETCH(bool, sideBySide);
        ViewsHarness ui;
        // The scale path starts at 1.0, so the larger scale is applied only after the page exists.
        ui.look->setValues(DesktopLookValues{dark, true, path == "scale" ? 1.0 : textScale});
        ui.harness.link->bootstrap = updateRequiredBootstrap();
        ui.start();
        // The grow path first lays the page out at 720x480 and resizes it up below.
        QVERIFY(ui.resizeWindow(path == "grow" ? QSize(720, 480) : size));
        if (path == "grow")
            QVERIFY(ui.resizeWindow(size));
        if (path == "scale") {
            ui.look->setValues(DesktopLookValues{dark, true, textScale});
            // The next frame is awaited so that the changed text scale is laid out before anything
            // is measured.
            QVERIFY(ui.waitForFrame());
        }
        if (path == "notice") {
            // The download can only fail this way, which is what makes the update notice appear.
            ui.harness.links->failure = std::make_exception_ptr(StateError(QStringLiteral("no browser")));
            ui.press(QStringLiteral("update-download"));
            QTRY_VERIFY(ui.shown(QStringLiteral("update-notice")));
            QVERIFY(ui.waitForFrame());
        }
        QQuickItem *header = ui.find(QStringLiteral("update-header"));
        QQuickItem *card = ui.find(QStringLiteral("update-details"));
        QVERIFY(header && card);
        const QRectF headerBox = header->mapRectToScene(header->boundingRect());
        const QRectF cardBox = card->mapRectToScene(card->boundingRect());
        // A 1x1 box at the download button's origin is enough to test which container holds it.
        const QRectF download = ui.find(QStringLiteral("update-download"))->mapRectToScene(QRectF(0, 0, 1, 1));
        // In both arrangements the actions sit inside the card.
        QVERIFY(cardBox.contains(download.topLeft()));
        if (sideBySide) {
            // Side by side means the header and the card share a top edge, with widths in the
            // ratio 6 : 5.
            QCOMPARE(cardBox.top(), headerBox.top());
            QVERIFY2(qAbs(cardBox.width() / headerBox.width() - 6.0 / 5.0) < 0.01,
                     qPrintable(QStringLiteral("header %1, card %2").arg(headerBox.width()).arg(cardBox.width())));
            // The gap between header and card is 56, and the whole row is 912 wide (960 less two
            // margins of 24).
            QCOMPARE(qRound(cardBox.left() - headerBox.right()), 56);
            QCOMPARE(qRound(cardBox.right() - headerBox.left()), 912);
        } else {
            // Stacked means the card starts at least 32 below the header, less half a pixel for
            // rounding.
            QVERIFY(cardBox.top() >= headerBox.bottom() + 32 - 0.5);
            // The card spans the content, which is the window width less two margins: 24 each from
            // 960 wide up, 20 below.
            QCOMPARE(qRound(cardBox.width()), size.width() - 2 * (size.width() >= 960 ? 24 : 20));
            QVERIFY(headerBox.width() <= 680);
        }
    }

    // Update-required page: one re-check at a time, the download opens the release's address.
    void updateRecheckAndDownload() {
        ViewsHarness ui;
        ui.harness.link->bootstrap = updateRequiredBootstrap();
        ui.start();
        // The sync call is held so that the busy text and the disabled state can be observed while
        // the check runs.
        Completion<RuntimeResponse> syncing = ui.harness.link->hold(QStringLiteral("sync"));
        ui.press(QStringLiteral("update-recheck"));
        QQuickItem *recheck = ui.find(QStringLiteral("update-recheck"));
        QCOMPARE(recheck->property("text").toString(), QStringLiteral("正在检查…"));
        QVERIFY(!recheck->isEnabled());
        // A direct click emission gets past the disabled button, and the count staying at 1 shows
        // the page's own one-at-a-time guard.
        QMetaObject::invokeMethod(recheck, "clicked");
        settle();
        QCOMPARE(ui.harness.link->count(QStringLiteral("sync")), 1);
        // The reply still demands an update, so the page stays on update and only its busy state
        // ends.
        syncing.complete(replyOf(ConnectionPhase::disconnected, updateRequiredBootstrap()));
        settle();
        // The label returns to its idle text once the check ends.
        QCOMPARE(recheck->property("text").toString(), QStringLiteral("重新检查"));
        QVERIFY(recheck->isEnabled());

        ui.press(QStringLiteral("update-download"));
        // The download opens the release's download address.
        QCOMPARE(ui.harness.links->opened, QStringList{QStringLiteral("https://example.com/brimlo/download")});
    }

    // A download the browser cannot take shows the update notice in the error colours, title
    // over recovery; asking again with no update announced says so; the tray's request (through
    // the window's notices) lands on the same bar.
    void updatePageFailuresShowTheUpdateNotice() {
        ViewsHarness ui;
        ui.harness.link->bootstrap = updateRequiredBootstrap();
        ui.start();
        // No browser: the download fails and the page shows the update notice.
        ui.harness.links->failure = std::make_exception_ptr(StateError(QStringLiteral("no browser")));
        ui.press(QStringLiteral("update-download"));
        QTRY_VERIFY(ui.shown(QStringLiteral("update-notice")));
        // Collects the visible texts inside the notice in child order, so the comparison below
        // also fixes the order: title first, then recovery.
        const auto noticeTexts = [&ui] {
            QStringList texts;
            QQuickItem *notice = ui.find(QStringLiteral("update-notice"));
            for (QQuickItem *text : notice->findChildren<QQuickItem *>())
                if (text->isVisible() && text->property("text").isValid())
                    texts.append(text->property("text").toString());
            return texts;
        };
        QCOMPARE(noticeTexts(), QStringList({ClientCopy::text(u"update_url_error"),
                                             ClientCopy::text(u"update_url_error_recovery")}));
        // 8 s on the controller's clock.
        ui.harness.clock.advance(7999);
        ViewsHarness::flush();
        QVERIFY(ui.shown(QStringLiteral("update-notice")));
        ui.harness.clock.advance(1);
        QTRY_VERIFY(!ui.shown(QStringLiteral("update-notice")));

        // A ready bootstrap without a release leaves no update to offer, and the page moves to
        // home.
        ui.harness.link->bootstrap = readyBootstrap();
        auto current = ui.harness.controller->refresh();
        settle();
        QCOMPARE(ui.pageKey(), QStringLiteral("home"));
        // windowNotices returns a weak pointer; it is locked here so that it stays alive while
        // openUpdatePage runs.
        const std::shared_ptr<UpdateNoticeSink> trayNotices = ui.client->windowNotices().lock();
        QVERIFY(trayNotices);
        // Going through the tray's path with no update on offer shows the "no update" notice on
        // the same update-notice bar.
        runTask(ui.harness.controller->openUpdatePage(trayNotices));
        QTRY_VERIFY(ui.shown(QStringLiteral("update-notice")));
        QCOMPARE(noticeTexts(), QStringList({QStringLiteral("当前没有可用更新"),
                                             QStringLiteral("暂时没有需要安装的新版本，可以继续使用当前版本。")}));
    }

    // A notice at the window's foot never covers a gate page's actions: the page gives it room
    // and keeps the actions in sight, so the mouse still reaches them while the notice shows.
    void gateActionsStayAboveTheNotice_data() {
        // Every combination of gate page, two window sizes and two text scales: 2 x 2 x 2 = 8
        // rows.
        QTest::addColumn<bool>("update");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("textScale");
        for (const bool update : {true, false})
            for (const QSize size : {QSize(720, 480), QSize(960, 600)})
                for (const double scale : {1.0, 1.5})
                    QTest::addRow("%s %dx%d text %.1f", update ? "update" : "access", size.width(), size.height(), scale)
                        << update << size << scale;
    }
    void gateActionsStayAboveTheNotice() {
        QFETCH(bool, update);
        QFETCH(QSize, size);
        QFETCH(double, textScale);
        ViewsHarness ui;
        ui.look->setValues(DesktopLookValues{false, true, textScale});
        ui.harness.link->bootstrap =
            update ? updateRequiredBootstrap() : accessBootstrap(QStringLiteral("https://example.com/authorize?code=1"));
        ui.start();
        QVERIFY(ui.resizeWindow(size));
        if (update) {
            // Each gate page shows its notice differently: the update page after a failed
            // download, the access page after a copy, which shows the general notice bar.
            ui.harness.links->failure = std::make_exception_ptr(StateError(QStringLiteral("no browser")));
            ui.press(QStringLiteral("update-download"));
        } else {
            ui.press(QStringLiteral("access-copy"));
        }
        const QString noticeKey = update ? QStringLiteral("update-notice") : QStringLiteral("notice-bar");
        QTRY_VERIFY(ui.shown(noticeKey));
        const QStringList actions = update ? QStringList{QStringLiteral("update-recheck"), QStringLiteral("update-download")}
                                           : QStringList{QStringLiteral("access-open"), QStringLiteral("access-copy"),
                                                         QStringLiteral("access-refresh")};
        // The notice's text is laid out over a frame or two, and the page follows it.
        QString covered;
        // An action counts as in sight when it exists, does not start above the window's top and
        // ends at or above the notice's top. Each offender is written into covered, which becomes
        // the failure message.
        const auto allInSight = [&] {
            covered.clear();
            QQuickItem *notice = ui.find(noticeKey);
            if (!notice)
                return false;
            const QRectF noticeBox = notice->mapRectToScene(notice->boundingRect());
            for (const QString &key : actions) {
                QQuickItem *action = ui.find(key);
                const QRectF box = action ? action->mapRectToScene(action->boundingRect()) : QRectF();
                if (!action || box.top() < 0 || box.bottom() > noticeBox.top())
                    covered += QStringLiteral("%1 spans %2..%3, the notice starts at %4; ")
                                   .arg(key).arg(box.top()).arg(box.bottom()).arg(noticeBox.top());
            }
            return covered.isEmpty();
        };
        // Polled, because the notice and the page reach their final layout only after a frame or
        // two.
        QTRY_VERIFY2(allInSight(), qPrintable(covered));
        const QString command = update ? QStringLiteral("sync") : QStringLiteral("refreshAccess");
        // The count is taken before the click, so the check below needs exactly one new call.
        const int before = ui.harness.link->count(command);
        QQuickItem *action = ui.find(update ? QStringLiteral("update-recheck") : QStringLiteral("access-refresh"));
        QTest::mouseClick(ui.client->window(), Qt::LeftButton, {},
                          action->mapToScene(QPointF(action->width() / 2, action->height() / 2)).toPoint());
        // One more call proves that a real mouse click at the action's centre reached it while the
        // notice was showing.
        QTRY_COMPARE(ui.harness.link->count(command), before + 1);
        // The click does not dismiss the notice.
        QVERIFY(ui.shown(noticeKey));
    }

    // With large text in a low window the prompt's card is higher than the page: its content
    // scrolls, and both actions stay on screen, inside the card, for the mouse and the keyboard.
    void updatePromptActionsStayReachable_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("textScale");
        QTest::newRow("960x600, text 1.5") << QSize(960, 600) << 1.5;
        QTest::newRow("720x480, text 1.5") << QSize(720, 480) << 1.5;
        // Text scale 2 in the smallest window is the tightest case. The row at scale 1 checks the
        // ordinary layout with the same checks.
        QTest::newRow("720x480, text 2") << QSize(720, 480) << 2.0;
        QTest::newRow("720x480, text 1") << QSize(720, 480) << 1.0;
    }
    void updatePromptActionsStayReachable() {
        QFETCH(QSize, size);
        QFETCH(double, textScale);
        ViewsHarness ui;
        ui.look->setValues(DesktopLookValues{false, true, textScale});
        Json bootstrap = optionalUpdateBootstrap(QStringLiteral("1.1.0"));
        // Three lines of release notes make the card taller, so that with large text it outgrows
        // the window.
        bootstrap["release"]["release_notes"] = "· 连接更稳定，切换线路更快\n· 修复在部分网络下无法获取验证链接的问题\n· 界面细节优化";
        ui.harness.link->bootstrap = bootstrap;
        ui.start();
        QVERIFY(ui.resizeWindow(size));
        QTRY_VERIFY(ui.shown(QStringLiteral("update-available-prompt")));
        QVERIFY(ui.waitForFrame());
        QQuickItem *card = ui.find(QStringLiteral("update-available-card"));
        QVERIFY(card);
        const QRectF cardBox = card->mapRectToScene(card->boundingRect());
        // The card must lie wholly inside the window, whatever the content height.
        QVERIFY(QRectF(QPointF(0, 0), QSizeF(size)).contains(cardBox));
        // An action counts as reachable when its whole box lies inside the card's box.
        const auto onScreen = [&](const QString &key) {
            QQuickItem *button = ui.find(key);
            return button && cardBox.contains(button->mapRectToScene(button->boundingRect()));
        };

        // The keyboard: Tab reaches the download action, shown whole; Space opens the page.
        QQuickItem *action = ui.find(QStringLiteral("update-available-action"));
        // Up to four Tabs, stopping as soon as the download action has the focus. The comparison
        // after the loop fails if it never gets there.
        for (int i = 0; i < 4 && ui.client->window()->activeFocusItem() != action; ++i) {
            QTest::keyClick(ui.client->window(), Qt::Key_Tab);
            ViewsHarness::flush();
        }
        QCOMPARE(ui.client->window()->activeFocusItem(), action);
        QVERIFY2(onScreen(QStringLiteral("update-available-action")), "the download action is cut off");
        // Space on the focused action opens the release's download address, just as a click does.
        QTest::keyClick(ui.client->window(), Qt::Key_Space);
        ViewsHarness::flush();
        QCOMPARE(ui.harness.links->opened, QStringList{QStringLiteral("https://example.com/brimlo/download")});

        // The mouse: a click on the middle of continue puts the version off.
        QVERIFY2(onScreen(QStringLiteral("update-available-continue")), "the continue action is cut off");
        QQuickItem *continueButton = ui.find(QStringLiteral("update-available-continue"));
        const QPointF centre = continueButton->mapToScene(QPointF(continueButton->width() / 2, continueButton->height() / 2));
        // A mouse click at the centre of continue puts this version off and closes the prompt.
        QTest::mouseClick(ui.client->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        ViewsHarness::flush();
        QTRY_VERIFY(!ui.shown(QStringLiteral("update-available-prompt")));
    }

    // The home page lays the update prompt over itself while a newer, supported release is on
    // offer: hidden for the version put off, shown again for a newer one, never without an update.
    void updatePromptOverTheHomePage() {
        ViewsHarness ui;
        ui.harness.link->bootstrap = optionalUpdateBootstrap(QStringLiteral("1.1.0"));
        ui.start();
        QCOMPARE(ui.pageKey(), QStringLiteral("home"));
        QTRY_VERIFY(ui.shown(QStringLiteral("update-available-prompt")));
        QQuickItem *home = ui.find(QStringLiteral("home-page"));
        // The prompt is a child of the home page and exactly its size, so it covers the page and
        // is not a separate layer of the root.
        QVERIFY(home && home->isAncestorOf(ui.find(QStringLiteral("update-available-prompt"))));
        QCOMPARE(ui.find(QStringLiteral("update-available-prompt"))->size(), home->size());

        ui.press(QStringLiteral("update-available-continue"));
        QTRY_VERIFY(!ui.shown(QStringLiteral("update-available-prompt")));
        // A refresh that offers the same version again must leave the prompt closed. The check
        // runs once, right after settle.
        auto refreshing = ui.harness.controller->refresh();
        settle();
        QVERIFY2(!ui.shown(QStringLiteral("update-available-prompt")), "the same version stays put off");

        // A newer version than the one put off brings the prompt back.
        ui.harness.link->bootstrap = optionalUpdateBootstrap(QStringLiteral("1.2.0"));
        auto again = ui.harness.controller->refresh();
        settle();
        QTRY_VERIFY(ui.shown(QStringLiteral("update-available-prompt")));
        ui.press(QStringLiteral("update-available-action"));
        QCOMPARE(ui.harness.links->opened, QStringList{QStringLiteral("https://example.com/brimlo/download")});

        // With no release on offer the prompt goes away, even though it was never dismissed.
        ui.harness.link->bootstrap = readyBootstrap();
        auto current = ui.harness.controller->refresh();
        settle();
        QTRY_VERIFY2(!ui.shown(QStringLiteral("update-available-prompt")), "no prompt once the release is current");
    }
};

// QTEST_MAIN supplies the main function that creates the application and runs every private slot.
// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(RootPagesTest)
#include "tst_root_pages.moc"
