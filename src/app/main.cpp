#include "app/client_application.h"

#include <QApplication>
#include <QCoroTask>
#include <QQuickWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimlo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brimlo"));

    brimlo::ClientApplication client;
    // The stored theme mode decides the first frame's look.
    const brimlo::ThemeMode mode = QCoro::waitFor(client.readStoredThemeMode());
    if (!client.load(mode))
        return 1;
    client.window()->show();
    client.window()->requestActivate();
    return app.exec();
}
