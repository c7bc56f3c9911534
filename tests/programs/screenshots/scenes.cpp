#include "scenes.h"

#include <QQmlComponent>
#include <QQmlApplicationEngine>
#include <QQuickItem>

namespace brimlo::screenshots {

using namespace brimlo::testing;

namespace {

Json withRelease(Json bootstrap, const QString &minimum, const QString &latest, const QString &notes) {
    Json release = releaseJson(QStringLiteral("linux"), minimum, latest);
    release["release_notes"] = notes.toStdString();
    bootstrap["release"] = release;
    return bootstrap;
}

const QString notes = QStringLiteral("· 连接更稳定，切换线路更快\n· 修复在部分网络下无法获取验证链接的问题\n· 界面细节优化");

// Commands held for the length of the picture are kept here, so the views keep waiting.
std::vector<Completion<RuntimeResponse>> &held() {
    static std::vector<Completion<RuntimeResponse>> completions;
    return completions;
}

// The update prompt over the page shown, as the home page hosts it.
void layPrompt(ViewsHarness &ui) {
    QQmlComponent component(&ui.client->engine(),
                            QUrl(QStringLiteral("qrc:/qt/qml/Brimlo/Gates/UpdateAvailablePrompt.qml")));
    QObject *created = component.createWithInitialProperties(
        {{QStringLiteral("context"), QVariant::fromValue(&ui.client->screenContext())}});
    if (auto *prompt = qobject_cast<QQuickItem *>(created)) {
        prompt->setParent(ui.client->window()->contentItem());
        prompt->setParentItem(ui.client->window()->contentItem());
        prompt->setSize(ui.client->window()->contentItem()->size());
        QObject::connect(ui.client->window()->contentItem(), &QQuickItem::widthChanged, prompt,
                         [prompt, &ui] { prompt->setSize(ui.client->window()->contentItem()->size()); });
    }
}

// The home page on a service with measured entry nodes, edge-a chosen.
void routes(ViewsHarness &ui) {
    ui.harness.link->bootstrap = routeBootstrap();
    ui.harness.identity->preferences->entryNode = QStringLiteral("edge-a");
}

// Opens the route selection the way the user does: through the home page's route tile.
void openRouteSelection(ViewsHarness &ui) {
    ui.waitForTransitions();
    if (QQuickItem *tile = ui.find(QStringLiteral("current-route-tile")))
        QMetaObject::invokeMethod(tile, "clicked");
    settle();
    ui.waitForTransitions();
}

} // namespace

const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all{
        {QStringLiteral("boot"),
         [](ViewsHarness &ui) { held().push_back(ui.harness.link->hold(QStringLiteral("initialize"))); }, {}},
        {QStringLiteral("failure"),
         [](ViewsHarness &ui) {
             ui.harness.identity->failure = std::make_exception_ptr(StateError(QStringLiteral("无法读取设备身份")));
         },
         {}},
        {QStringLiteral("access"),
         [](ViewsHarness &ui) {
             Json bootstrap = authorizationBootstrap();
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
             auto connecting = ui.harness.controller->connect();
         }},
        {QStringLiteral("home-connected"), routes,
         [](ViewsHarness &ui) { auto connecting = ui.harness.controller->connect(); }},
        {QStringLiteral("update-prompt"),
         [](ViewsHarness &ui) {
             ui.harness.link->bootstrap =
                 withRelease(readyBootstrap(), QStringLiteral("1.0.0"), QStringLiteral("1.1.0"), notes);
         },
         [](ViewsHarness &ui) { layPrompt(ui); }},
        {QStringLiteral("route-dialog"), routes, openRouteSelection},
        // The narrow home layout pushes the route selection as a page.
        {QStringLiteral("route-page"), routes, openRouteSelection, {QSize(420, 720), QSize(360, 640)}},
        {QStringLiteral("quit-failure"), {},
         [](ViewsHarness &ui) { ui.harness.controller->reportPlatformQuitFailure(); }},
    };
    return all;
}

} // namespace brimlo::screenshots
