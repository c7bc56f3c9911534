#pragma once
// Builds the view tree: the look (theme controller, theme, brightness watcher), the root view
// model and the screen context, the root's listeners, and the application window.

#include "look/theme.h"
#include "controller/app_scope.h"
#include "controller/selection.h"
#include "controller/selectors.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QQmlApplicationEngine;
#include <QQuickWindow>

namespace brimlo {

class RootViewModel;
class ScreenContext;
class ForegroundListener;
class PageNotices;
class UpdateNoticeSink;

struct ClientOptions {
    // Replace long-lived objects in tests; the defaults build the real client.
    AppScope::Factories factories;
    // The desktop's look; empty follows this platform's desktop settings.
    std::shared_ptr<DesktopLook> desktopLook;
    // Where a change of the look's brightness goes (the window frame); may be empty.
    std::function<void(bool dark)> setBrightness;
    // The quit-failure dialog's retry; empty runs the controller's prepare-quit and ends the
    // program when it succeeded.
    std::function<void()> quit;
};

class ClientApplication : public QObject {
    Q_OBJECT

public:
    explicit ClientApplication(ClientOptions options = {}, QObject *parent = nullptr);
    explicit ClientApplication(AppScope::Factories factories, QObject *parent = nullptr);
    ~ClientApplication() override;

    // The stored theme mode, read through the client environment and the settings file; any
    // failure gives system.
    QCoro::Task<ThemeMode> readStoredThemeMode();

    // Loads the window with the theme mode; false when the views could not be built.
    bool load(ThemeMode themeMode = ThemeMode::system);
    QQuickWindow *window() const { return m_window; }
    QQmlApplicationEngine &engine() { return *m_engine; }
    AppScope &scope() { return *m_scope; }
    Theme &theme() { return *m_theme; }
    ThemeController &themeController() { return *m_themeController; }
    DesktopLook &desktopLook() { return *m_desktopLook; }
    RootViewModel &root() { return *m_root; }
    ScreenContext &screenContext() { return *m_context; }
    // The window's notice bar as a sink for update-page failures asked for outside a page (the
    // tray); it goes with the views, so a late failure after that shows nowhere.
    std::weak_ptr<UpdateNoticeSink> windowNotices() const;

    // The tray's slice of the state, current at once and after every change (after load).
    const TraySelection &traySelection() const;

    // Lets go of the views and the controller, and ends when the runtime has stopped. Without
    // it, destruction lets go of everything at once and leaves the runtime to end on its own.
    QCoro::Task<void> shutdown();

Q_SIGNALS:
    void traySelectionChanged(const brimlo::TraySelection &selection);

private:
    void quit();
    void releaseViews();

    ClientOptions m_options;
    std::unique_ptr<AppScope> m_scope;
    std::shared_ptr<DesktopLook> m_desktopLook;
    std::unique_ptr<ThemeController> m_themeController;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<BrightnessWatcher> m_brightness;
    std::unique_ptr<ScreenContext> m_context;
    std::shared_ptr<PageNotices> m_windowNotices;
    std::unique_ptr<RootViewModel> m_root;
    std::unique_ptr<Selection<TraySelection>> m_tray;
    std::unique_ptr<ForegroundListener> m_foreground;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

// Caps the decoded-image caches: 24 images and 4 MiB.
void limitImageCache();

} // namespace brimlo
