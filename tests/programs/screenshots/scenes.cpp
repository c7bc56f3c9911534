/*
 * Defines the scenes the screenshot program renders, each as steps over a ViewsHarness: prepare
 * scripts the fake runtime link and identity before start-up, and act drives the views once the
 * first page is shown. Helpers reach pages by focusing a named item and pressing Space, then
 * flushing, so input takes the same path as a key press. Pending states are made by completions
 * kept in function-local statics; they last until the process ends, and nothing here completes
 * them.
 */
#include "scenes.h"

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <string_view>

#include <cmath>

namespace brimlo::screenshots {

using namespace brimlo::testing;

namespace {

// Takes the bootstrap by value and returns it with its release replaced by one carrying the given
// minimum, latest and notes. The release platform is always linux, whatever the bootstrap was
// built for.
Json withRelease(Json bootstrap, const QString &minimum, const QString &latest, const QString &notes) {
    Json release = releaseJson(QStringLiteral("linux"), minimum, latest);
    release["release_notes"] = notes.toStdString();
    bootstrap["release"] = release;
    return bootstrap;
}

const QString notes = QStringLiteral("· 连接更稳定，切换线路更快\n· 修复在部分网络下无法获取验证链接的问题\n· 界面细节优化");

// Commands held for the length of the picture are kept here, so the views keep waiting.
std::vector<Completion<RuntimeResponse>> &held() {
    // Function-local, so a held command's completion stays reachable after the scene's lambda has
    // returned.
    static std::vector<Completion<RuntimeResponse>> completions;
    return completions;
}

// A minute of traffic: a download that swells and ebbs, a steadier upload.
void pushTrafficMinute(ViewsHarness &ui) {
    // Samples start 45 seconds ago and run one per second up to now, 46 in all.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 45'000;
    for (int second = 0; second <= 45; ++second) {
        RuntimeResponse response = replyOf(ConnectionPhase::connected);
        response.status.sampledAt = QDateTime::fromMSecsSinceEpoch(start + second * 1000, QTimeZone::utc());
        // At second 0 this gives 900,000, because sin(0) and 0 % 7 are both 0. At second 9 it
        // gives 900,000 + 700,000·sin(1.5) + 2·40,000 ≈ 1,678,250. Upload at second 0 is 120,000 +
        // 60,000 = 180,000.
        response.status.downloadSpeed = qint64(900'000 + 700'000 * std::sin(second / 6.0) + (second % 7) * 40'000);
        response.status.uploadSpeed = qint64(120'000 + 60'000 * std::cos(second / 9.0));
        response.status.uptimeSeconds = 3725 + second;
        ui.harness.link->push(RuntimeEvent::fromResponse(RuntimeEventKind::trafficSample, response));
        // Settling after each push lets the controller handle each sample before the next one
        // arrives.
        settle();
    }
}

void prepareTraffic(ViewsHarness &ui) {
    // Writes into the link's existing bootstrap, so the rest of the ready bootstrap stays as it
    // is.
    ui.harness.link->bootstrap["runtime"]["traffic"]["uplink_bytes"] = 3'221'225'472LL;
    ui.harness.link->bootstrap["runtime"]["traffic"]["downlink_bytes"] = 41'875'931'136LL;
    ui.harness.link->bootstrap["runtime"]["traffic"]["tier"]["speed_bps"] = 100'000'000;
}

void prepareAndroid(ViewsHarness &ui) {
    ui.harness.identity->platform = QStringLiteral("android");
    // The bootstrap is rebuilt for android so that its release names the same platform as the
    // identity.
    ui.harness.link->bootstrap = readyBootstrap(QStringLiteral("android"));
    ClientPreferences preferences = tokyoPreferences();
    // The whitelist allows the browser and chat packages, which are the first two applications
    // listed below.
    preferences.perApp.mode = PerAppMode::whitelist;
    preferences.perApp.allowed = {QStringLiteral("com.example.browser"), QStringLiteral("com.example.chat")};
    ui.harness.identity->preferences = preferences;
    // Builds one installed application with a 96x96 PNG icon filled with the colour. An invalid
    // colour, the default QColor, yields no icon, so the maps entry is given none.
    const auto app = [](const QString &name, const QString &package, bool system, QColor colour) {
        QImage icon(96, 96, QImage::Format_ARGB32);
        icon.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.save(&buffer, "PNG");
        return InstalledApplication{package, name, system, colour.isValid() ? std::optional<QByteArray>(png) : std::nullopt,
                                    InstalledApplication::searchKeyFor(name, package)};
    };
    // Five applications, and only settings is marked as a system one.
    ui.harness.link->installedApps = {
        app(QStringLiteral("浏览器"), QStringLiteral("com.example.browser"), false, QColor(0x35, 0x58, 0xE8)),
        app(QStringLiteral("聊天"), QStringLiteral("com.example.chat"), false, QColor(0x0F, 0x8A, 0x5F)),
        app(QStringLiteral("地图"), QStringLiteral("com.example.maps"), false, QColor()),
        app(QStringLiteral("音乐"), QStringLiteral("com.example.music.player.with.a.rather.long.package.name"), false,
            QColor(0xCE, 0x3A, 0x3C)),
        app(QStringLiteral("设置"), QStringLiteral("com.android.settings"), true, QColor(0x4B, 0x53, 0x66)),
    };
}

// Opens the per-application page the way the user does: through the home page's row.
void openPerApp(ViewsHarness &ui) {
    // When the row is not found nothing is pressed, and the picture shows whichever page is
    // current.
    if (QQuickItem *row = ui.find(QStringLiteral("android-proxy-settings"))) {
        row->forceActiveFocus();
        QTest::keyClick(ui.client->window(), Qt::Key_Space);
    }
    ViewsHarness::flush();
    ViewsHarness::flush();
}

// Lookups of the LAN addresses that never answer, so the dialog stays on its spinner.
std::vector<Completion<QStringList>> &pendingLookups() {
    static std::vector<Completion<QStringList>> lookups;
    return lookups;
}

void openLanGuide(ViewsHarness &ui) {
    if (QQuickItem *toggle = ui.find(QStringLiteral("lan-sharing-toggle"))) {
        toggle->forceActiveFocus();
        QTest::keyClick(ui.client->window(), Qt::Key_Space);
    }
    ViewsHarness::flush();
}

// The home page on a service with measured entry nodes, edge-a chosen.
void routes(ViewsHarness &ui) {
    ui.harness.link->bootstrap = routeBootstrap();
    // Picks edge-a, the nearer of the two measured entry nodes (40 ms against 300 ms in
    // routeBootstrap). The identity's preferences default to tokyoPreferences, so the optional
    // holds a value here.
    ui.harness.identity->preferences->entryNode = QStringLiteral("edge-a");
}

// Opens the route selection the way the user does: through the home page's route tile.
void openRouteSelection(ViewsHarness &ui) {
    // Waits first so the tile is looked up on the settled home page. The click is invoked as a
    // method on the item, not sent as a key press.
    ui.waitForTransitions();
    if (QQuickItem *tile = ui.find(QStringLiteral("current-route-tile")))
        QMetaObject::invokeMethod(tile, "clicked");
    settle();
    ui.waitForTransitions();
}

} // namespace

const std::vector<Scene> &scenes() {
    // Built on the first call. The order of the list is the order of rendering, and a scene with
    // an empty prepare or act skips that step.
    static const std::vector<Scene> all{
        {QStringLiteral("boot"),
         [](ViewsHarness &ui) { held().push_back(ui.harness.link->hold(QStringLiteral("initialize"))); }, {}},
        {QStringLiteral("failure"),
         [](ViewsHarness &ui) {
             // Loading the device identity throws, so start-up fails before any runtime call.
             ui.harness.identity->failure = std::make_exception_ptr(StateError(QStringLiteral("无法读取设备身份")));
         },
         {}},
        {QStringLiteral("access"),
         [](ViewsHarness &ui) {
             Json bootstrap = authorizationBootstrap();
             // Replaces only the authorization URL and keeps the rest of the authorization
             // bootstrap.
             bootstrap["access"]["authorization_url"] = "http://127.0.0.1:40123/authorize/Qm9vdHN0cmFwQ29kZTEy";
             ui.harness.link->bootstrap = bootstrap;
         },
         {}},
        {QStringLiteral("update"),
         [](ViewsHarness &ui) {
             ui.harness.link->bootstrap =
                 withRelease(updateRequiredBootstrap(), QStringLiteral("2.0.0"), QStringLiteral("2.1.0"), notes);
         },
         {}},
        {QStringLiteral("home-disconnected"), routes, {}},
        {QStringLiteral("home-connecting"), routes,
         [](ViewsHarness &ui) {
             held().push_back(ui.harness.link->hold(QStringLiteral("connect")));
             // The connect command is held, so connect stays unanswered and the phase cannot reach
             // connected.
             auto connecting = ui.harness.controller->connect();
         }},
        {QStringLiteral("home-connected"), routes,
         [](ViewsHarness &ui) { auto connecting = ui.harness.controller->connect(); }},
        {QStringLiteral("home-traffic"), prepareTraffic,
         [](ViewsHarness &ui) {
             auto connecting = ui.harness.controller->connect();
             // Settles after connecting so the connected state is in place before the traffic
             // samples arrive.
             settle();
             pushTrafficMinute(ui);
         }},
        {QStringLiteral("lan-guide"),
         [](ViewsHarness &ui) {
             ui.lanAddresses = []() -> QCoro::Task<QStringList> {
                 co_return QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
             };
         },
         openLanGuide},
        {QStringLiteral("lan-guide-unavailable"),
         [](ViewsHarness &ui) {
             // An empty address list gives the dialog's state with no addresses.
             ui.lanAddresses = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
         },
         openLanGuide},
        {QStringLiteral("home-android"), prepareAndroid, {}},
        {QStringLiteral("lan-guide-loading"),
         [](ViewsHarness &ui) {
             ui.lanAddresses = []() -> QCoro::Task<QStringList> {
                 Completion<QStringList> never;
                 pendingLookups().push_back(never);
                 // The lookup awaits a completion that is only stored, so the coroutine never
                 // resumes.
                 co_return co_await never;
             };
         },
         openLanGuide},
        {QStringLiteral("per-app"), prepareAndroid, openPerApp},
        {QStringLiteral("per-app-whitelist-empty"),
         [](ViewsHarness &ui) {
             prepareAndroid(ui);
             // Whitelist mode with nothing allowed.
             ui.harness.identity->preferences->perApp.allowed.clear();
         },
         openPerApp},
        {QStringLiteral("per-app-no-match"), prepareAndroid,
         [](ViewsHarness &ui) {
             openPerApp(ui);
             if (QQuickItem *search = ui.find(QStringLiteral("per-app-search"))) {
                 search->forceActiveFocus();
                 // Types the word one key press per character; none of the prepared application
                 // names contains it.
                 for (const char key : std::string_view("weather"))
                     QTest::keyClick(ui.client->window(), key);
             }
             ViewsHarness::flush();
         }},
        // Only system applications installed, and they are hidden: the page offers to show them.
        {QStringLiteral("per-app-system-hidden"),
         [](ViewsHarness &ui) {
             prepareAndroid(ui);
             // Keeps only the system applications, which leaves settings.
             ui.harness.link->installedApps.removeIf([](const InstalledApplication &app) { return !app.isSystem; });
         },
         openPerApp},
        {QStringLiteral("update-prompt"),
         [](ViewsHarness &ui) {
             ui.harness.link->bootstrap =
                 withRelease(readyBootstrap(), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), notes);
         },
         {}},
        // The browser cannot take the download: the update notice over the update page.
        {QStringLiteral("update-notice"),
         [](ViewsHarness &ui) {
             ui.harness.link->bootstrap =
                 withRelease(updateRequiredBootstrap(), QStringLiteral("2.0.0"), QStringLiteral("2.1.0"), notes);
             // Opening any external link throws, so the download press fails.
             ui.harness.links->failure = std::make_exception_ptr(StateError(QStringLiteral("no browser")));
         },
         [](ViewsHarness &ui) {
             ui.waitForTransitions();
             if (QQuickItem *download = ui.find(QStringLiteral("update-download"))) {
                 // Tab focus, so the button shows focus as it would after keyboard navigation.
                 download->forceActiveFocus(Qt::TabFocusReason);
                 QTest::keyClick(ui.client->window(), Qt::Key_Space);
             }
             ViewsHarness::flush();
         }},
        // The chosen landing host went offline: the route selection says so.
        {QStringLiteral("route-host-offline"),
         [](ViewsHarness &ui) {
             routes(ui);
             // osaka is the offline host in routeBootstrap.
             ui.harness.identity->preferences->hostSlug = QStringLiteral("osaka");
         },
         openRouteSelection},
        {QStringLiteral("route-dialog"), routes, openRouteSelection},
        // The narrow home layout pushes the route selection as a page.
        {QStringLiteral("route-page"), routes, openRouteSelection, {QSize(420, 720), QSize(360, 640)}},
        {QStringLiteral("quit-failure"), {},
         [](ViewsHarness &ui) { ui.harness.controller->reportPlatformQuitFailure(); }},
    };
    return all;
}

} // namespace brimlo::screenshots
