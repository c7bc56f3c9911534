#include "app/client_application.h"

#include "screens/screen_types.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

namespace brimlo {

ClientApplication::ClientApplication(QObject *parent)
    : QObject(parent), m_engine(std::make_unique<QQmlApplicationEngine>()) {
    registerScreenTypes();
    m_appearance.setDark(Appearance::platformPrefersDark());
    m_engine->rootContext()->setContextProperty(QStringLiteral("appearance"), &m_appearance);
    m_engine->rootContext()->setContextProperty(QStringLiteral("copy"), &m_copy);
}

ClientApplication::~ClientApplication() {
    // Views go before the objects they read.
    m_engine.reset();
}

bool ClientApplication::load() {
    m_engine->load(QUrl(QStringLiteral("qrc:/brimlo/Main.qml")));
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (!m_window)
        return false;
    if (QScreen *screen = m_window->screen()) {
        const QRect available = screen->availableGeometry();
        m_window->setPosition(available.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
    }
    return true;
}

} // namespace brimlo
