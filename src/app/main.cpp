#include "app/client_application.h"
#include "app/desktop_shell.h"
#include "app/entry_sequence.h"
#include "desktop/single_instance.h"
#include "platform/shell_host.h"

#include <QApplication>
#include <QEventLoop>
#include <QPixmapCache>
#include <QQuickWindow>

namespace {

struct EntryWait {
    brimlo::EntryOutcome outcome;
    bool done = false;
    QEventLoop loop;
};

QCoro::Task<void> runEntry(brimlo::ClientApplication *client, brimlo::DesktopShell *desktop, EntryWait *wait) {
    QCoro::Task<brimlo::EntryOutcome> entry =
        brimlo::runEntryTasks(client->scope(), desktop->tray(), brimlo::Appearance::platformPrefersDark());
    wait->outcome = co_await entry;
    wait->done = true;
    wait->loop.quit();
}

// Runs the entry tasks to their end while the event loop serves them.
brimlo::EntryOutcome awaitEntryTasks(brimlo::ClientApplication &client, brimlo::DesktopShell &desktop) {
    EntryWait wait;
    QCoro::Task<void> running = runEntry(&client, &desktop, &wait);
    if (!wait.done)
        wait.loop.exec();
    return wait.outcome;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimlo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brimlo"));
    QApplication::setDesktopFileName(QStringLiteral("app.brimlo.Brimlo"));
    // The window hides to the tray; the program ends through the quit sequence.
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmapCache::setCacheLimit(4096);

    // One client per session: a second start brings the first one's window forward.
    brimlo::SingleInstance instance(brimlo::privateRuntimeDirectory(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    if (instance.claim() == brimlo::SingleInstance::Role::secondary)
        return 0;

    brimlo::ClientApplication client;
    if (!client.load())
        return 1;
    brimlo::DesktopShell desktop(brimlo::platformShellChannel());
    desktop.attachWindow(client.window());
    const brimlo::EntryOutcome entry = awaitEntryTasks(client, desktop);
    client.appearance().setDark(brimlo::brightnessForThemeMode(entry.themeMode, brimlo::Appearance::platformPrefersDark())
                                == brimlo::WindowBrightness::dark);
    // Without the desktop set-up the close button closes the window, and that ends the program.
    if (!desktop.tray().isInitialized())
        QApplication::setQuitOnLastWindowClosed(true);
    desktop.bindController(client.scope().sharedController());
    QObject::connect(&instance, &brimlo::SingleInstance::activationRequested, &desktop, &brimlo::DesktopShell::showWindow);
    desktop.showWindow();
    return app.exec();
}
