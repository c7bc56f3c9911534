/*
 * Owns the client's object graph: an AppScope with the controller and settings, the look objects,
 * the view models, the QML engine and its window. load builds them in dependency order and hands
 * the root view model and screen context to the QML root as initial properties. releaseViews tears
 * the view side down in reverse, before anything the views read. shutdown then awaits the scope's
 * disposal, while the destructor drops everything at once without running the event loop.
 */
#include "app/client_application.h"

#include "app/foreground_listener.h"
#include "app/root_view_model.h"
#include "platform/graphics_backend.h"
#include "platform/platform_name.h"
#include "platform/shell_host.h"
#include "screens/components/screen_context.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QPixmapCache>
#include <QQuickStyle>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

namespace brimlo {

void limitImageCache() {
    // QPixmapCache counts kilobytes. Qt Quick's own texture cache keeps no more than the images
    // the views show; this client shows no raster images, so the count stays far under 24.
    QPixmapCache::setCacheLimit(4096);
}

namespace {

std::shared_ptr<DesktopLook> followedDesktopLook() {
    auto look = std::make_shared<DesktopLook>();
    followDesktopLook(*look);
    return look;
}

// Holds the store only weakly, so a theme change arriving after the scope is gone stores nothing
// instead of keeping the settings alive.
QCoro::Task<void> persistThemeMode(std::weak_ptr<SettingsStore> store, ThemeMode mode) {
    if (const std::shared_ptr<SettingsStore> settings = store.lock()) {
        QCoro::Task<LocalPreferences> storing = settings->storeThemeMode(mode);
        co_await std::move(storing);
    }
}

QCoro::Task<void> runForeground(std::shared_ptr<AppController> controller, bool visible) {
    QCoro::Task<void> setting = controller->setForeground(visible);
    co_await std::move(setting);
}

QCoro::Task<void> quitWithController(std::shared_ptr<AppController> controller) {
    QCoro::Task<void> preparing = controller->prepareQuit();
    co_await std::move(preparing);
    // The program ends only if the controller is still mounted and prepare-quit left no shutdown
    // issue; otherwise the window stays for the quit-failure dialog.
    if (controller->isMounted() && !controller->state().shutdownIssue())
        QCoreApplication::quit();
}

} // namespace

static ClientOptions optionsWith(AppScope::Factories factories) {
    ClientOptions options;
    options.factories = std::move(factories);
    return options;
}

ClientApplication::ClientApplication(AppScope::Factories factories, QObject *parent)
    : ClientApplication(optionsWith(std::move(factories)), parent) {}

// m_options is declared before m_scope, so its factories are already in place when they are moved
// into the scope.
ClientApplication::ClientApplication(ClientOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_scope(std::make_unique<AppScope>(std::move(m_options.factories))),
      m_desktopLook(m_options.desktopLook ? m_options.desktopLook : followedDesktopLook()) {}

ClientApplication::~ClientApplication() {
    // No waiting here: a destructor that ran the event loop would run whatever else is queued
    // in the middle of tearing down.
    releaseViews();
    m_scope.reset();
}

// Any exception, from loading the environment or opening the settings, turns into
// ThemeMode::system, so start-up never fails on a missing or unreadable settings file.
QCoro::Task<ThemeMode> ClientApplication::readStoredThemeMode() {
    try {
        QCoro::Task<ClientEnvironment> loading = m_scope->environmentLoader().loadClientEnvironment();
        const ClientEnvironment environment = co_await std::move(loading);
        const QString platform = currentPlatformName();
        QCoro::Task<LocalPreferences> opening = m_scope->settingsStore().openSettings(
            environment.dataDirectory, captureModeChangeable(platform), defaultCaptureMode(platform));
        const LocalPreferences stored = co_await std::move(opening);
        co_return stored.themeMode;
    } catch (...) {
        co_return ThemeMode::system;
    }
}

bool ClientApplication::load(ThemeMode themeMode) {
    limitImageCache();
    chooseQuickBackend();
    // Every text in Noto CJK; the controls in the plain style that the views restyle.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    // The function-local static runs setStyle once per process, so a second load does not set the
    // style again; Qt needs the style chosen before the engine loads QML.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    Q_UNUSED(styled);
    // The persist callback captures the store weakly, so the theme controller does not keep the
    // settings store alive.
    std::weak_ptr<SettingsStore> store = m_scope->sharedSettingsStore();
    m_themeController = std::make_unique<ThemeController>(
        themeMode, [store](ThemeMode mode) { return persistThemeMode(store, mode); });
    m_theme = std::make_unique<Theme>(*m_themeController, *m_desktopLook, m_scope->televisionMode());
    m_brightness = std::make_unique<BrightnessWatcher>(*m_theme, m_options.setBrightness);

    // The root's first read creates the controller, whose start-up runs as a microtask.
    std::shared_ptr<AppController> controller = m_scope->sharedController();
    m_context = std::make_unique<ScreenContext>(controller, m_scope->televisionMode());
    m_context->setLanAddressLookup(m_scope->lanAddressLookup());
    m_windowNotices = std::make_shared<PageNotices>(*m_context);
    m_root = std::make_unique<RootViewModel>(controller, [this] { quit(); });
    m_tray = std::make_unique<Selection<TraySelection>>(
        controller->store(), &selectTray, [this](const TraySelection &selection) { Q_EMIT traySelectionChanged(selection); });

    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_theme->provideTo(*m_engine);
    m_engine->setInitialProperties({{QStringLiteral("gate"), QVariant::fromValue(m_root.get())},
                                    {QStringLiteral("context"), QVariant::fromValue(m_context.get())}});
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Brimlo/App/Main.qml")));
    // No root object means Main.qml failed to load; the objects built so far stay and are released
    // with the views.
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (!m_window)
        return false;
    if (QScreen *screen = m_window->screen()) {
        const QRect available = screen->availableGeometry();
        // Centres the window in the screen's free area, for example 1920x1040 available and an
        // 800x600 window gives position (559, 219).
        m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    std::weak_ptr<AppController> weakController = controller;
    // The listener holds the controller weakly; a visibility change after the controller is gone
    // is ignored, and the foreground task is started without being awaited.
    m_foreground = std::make_unique<ForegroundListener>(*m_window, [weakController](bool visible) {
        if (const std::shared_ptr<AppController> live = weakController.lock())
            runForeground(live, visible);
    });
    // Frames are swapped on the render thread; the page is told on this one.
    auto *frameShown = new QObject(m_window);
    QObject::connect(m_window, &QQuickWindow::frameSwapped, frameShown, [window = m_window, frameShown] {
        window->setProperty("firstFrameShown", true);
        frameShown->deleteLater();
    }, Qt::QueuedConnection);
    platformShellChannel().host().attachWindow(m_window);
    return true;
}

const TraySelection &ClientApplication::traySelection() const { return m_tray->value(); }

void ClientApplication::quit() {
    if (m_options.quit) {
        m_options.quit();
        return;
    }
    // Without a quit override, nothing happens once the scope is gone or disposed.
    if (m_scope && !m_scope->isDisposed())
        quitWithController(m_scope->sharedController());
}

void ClientApplication::releaseViews() {
    // Views go before the objects they read.
    if (m_window)
        platformShellChannel().host().attachWindow(nullptr);
    m_foreground.reset();
    m_window = nullptr;
    m_engine.reset();
    m_tray.reset();
    m_root.reset();
    m_windowNotices.reset();
    m_context.reset();
}

std::weak_ptr<UpdateNoticeSink> ClientApplication::windowNotices() const { return m_windowNotices; }

QCoro::Task<void> ClientApplication::shutdown() {
    // A second call finds no scope and returns at once.
    if (!m_scope)
        co_return;
    releaseViews();
    if (!m_scope->isDisposed()) {
        try {
            QCoro::Task<void> disposing = m_scope->dispose();
            co_await std::move(disposing);
        } catch (...) {
            // Shutting down: nothing is left to report to.
        }
    }
    // The scope is reset whether or not disposal threw.
    m_scope.reset();
}

} // namespace brimlo

#include "moc_client_application.cpp"
