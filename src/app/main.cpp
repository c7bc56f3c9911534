#include "app/client_application.h"

#include <QApplication>
#include <QQuickWindow>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimlo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brimlo"));

    brimlo::ClientApplication client;
    if (!client.load())
        return 1;
    client.window()->show();
    client.window()->requestActivate();
    return app.exec();
}
