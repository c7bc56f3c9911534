#include "app/client_application.h"
#include "app/desktop_shell.h"
#include "app/entry_sequence.h"
#include "desktop/single_instance.h"
#include "platform/end_request.h"
#include "platform/shell_host.h"

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QQuickWindow>

namespace {

struct EntryWait {
    brimlo::EntryOutcome outcome;
    bool done = false;
    QEventLoop loop;
};

QCoro::Task<void> runEntry(brimlo::ClientApplication *client, brimlo::DesktopShell *desktop, brimlo::ThemeMode themeMode,
                           EntryWait *wait) {
    QCoro::Task<brimlo::EntryOutcome> entry =
        brimlo::runEntryTasks(desktop->tray(), themeMode, client->desktopLook().values().prefersDark);
    wait->outcome = co_await entry;
    wait->done = true;
    wait->loop.quit();
}

// Runs the entry tasks to their end while the event loop serves them.
brimlo::EntryOutcome awaitEntryTasks(brimlo::ClientApplication &client, brimlo::DesktopShell &desktop,
                                     brimlo::ThemeMode themeMode) {
    EntryWait wait;
    QCoro::Task<void> running = runEntry(&client, &desktop, themeMode, &wait);
    if (!wait.done)
        wait.loop.exec();
    return wait.outcome;
}

// The quit-failure dialog's retry: the tray's quit sequence, whose failures it reports itself.
QCoro::Task<void> retryQuit(brimlo::DesktopShell *desktop) {
    try {
        QCoro::Task<void> quit = desktop->tray().quit();
        co_await quit;
    } catch (...) {
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimlo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brimlo"));
    QApplication::setDesktopFileName(QStringLiteral("app.brimlo.Brimlo"));
    // The window hides to the tray; the program ends through the quit sequence.
    QApplication::setQuitOnLastWindowClosed(false);

    // One client per session: a second start brings the first one's window forward.
    brimlo::SingleInstance instance(brimlo::privateRuntimeDirectory(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    if (instance.claim() == brimlo::SingleInstance::Role::secondary)
        return 0;

    brimlo::DesktopShell desktop(brimlo::platformShellChannel());
    brimlo::ClientOptions options;
    options.setBrightness = [&desktop](bool dark) {
        desktop.tray().setBrightness(dark ? brimlo::WindowBrightness::dark : brimlo::WindowBrightness::light);
    };
    options.quit = [&desktop] { retryQuit(&desktop); };
    brimlo::ClientApplication client(std::move(options));
    // The stored theme mode decides the first frame's look and the tray's brightness; read once.
    const brimlo::ThemeMode mode = QCoro::waitFor(client.readStoredThemeMode());
    if (!client.load(mode))
        return 1;
    desktop.attachWindow(client.window());
    awaitEntryTasks(client, desktop, mode);
    // Without the desktop set-up the close button closes the window, and that ends the program.
    if (!desktop.tray().isInitialized())
        QApplication::setQuitOnLastWindowClosed(true);
    // The tray's update item shows the window first, so its failures go to the window's notices.
    desktop.bindController(client.scope().sharedController(), client.windowNotices());
    QObject::connect(&instance, &brimlo::SingleInstance::activationRequested, &desktop, &brimlo::DesktopShell::showWindow);
    // Asked to end by the system: the same quit as the tray's, so the tunnel goes down first; a
    // second request ends at once (the runtime is still stopped on the way out).
    brimlo::EndRequestWatch endRequests;
    QObject::connect(&endRequests, &brimlo::EndRequestWatch::endRequested, &app, [&desktop](int count) {
        if (count == 1)
            retryQuit(&desktop);
        else
            QCoreApplication::exit(1);
    });
    desktop.showWindow();
    const int code = app.exec();
    QCoro::waitFor(client.shutdown());
    return code;
}
