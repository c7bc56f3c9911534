#include "app/appearance.h"
#include "copy/copy_provider.h"
#include "screens/screen_types.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

using namespace brimlo;

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brimlo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brimlo"));

    registerScreenTypes();

    Appearance appearance;
    appearance.setDark(Appearance::platformPrefersDark());
    CopyProvider copy;

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("appearance"), &appearance);
    engine.rootContext()->setContextProperty(QStringLiteral("copy"), &copy);
    engine.load(QUrl(QStringLiteral("qrc:/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;

    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window->screen()) {
        const QRect available = window->screen()->availableGeometry();
        window->setPosition(available.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    window->show();
    window->requestActivate();
    return app.exec();
}
