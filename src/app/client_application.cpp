#include "app/client_application.h"

#include "app/root_view_model.h"
#include "platform/shell_host.h"
#include "screens/screen_types.h"

#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>

namespace brimlo {

ClientApplication::ClientApplication(AppScope::Factories factories, QObject *parent)
    : QObject(parent), m_scope(std::make_unique<AppScope>(std::move(factories))),
      m_engine(std::make_unique<QQmlApplicationEngine>()) {
    registerScreenTypes();
    m_appearance.setDark(Appearance::platformPrefersDark());
    m_engine->rootContext()->setContextProperty(QStringLiteral("appearance"), &m_appearance);
    m_engine->rootContext()->setContextProperty(QStringLiteral("copy"), &m_copy);
}

ClientApplication::~ClientApplication() { shutdown(); }

bool ClientApplication::load() {
    // The root's first read creates the controller, whose start-up runs as a microtask.
    m_root = std::make_unique<RootViewModel>(*m_scope);
    m_engine->rootContext()->setContextProperty(QStringLiteral("root"), m_root.get());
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
    platformShellChannel().host().attachWindow(m_window);
    return true;
}

static QCoro::Task<void> disposeScope(AppScope *scope, QEventLoop *loop) {
    try {
        co_await scope->dispose();
    } catch (...) {
        // Shutting down: nothing is left to report to.
    }
    loop->quit();
}

void ClientApplication::shutdown() {
    if (!m_scope)
        return;
    // Views go before the objects they read.
    if (m_window)
        platformShellChannel().host().attachWindow(nullptr);
    m_window = nullptr;
    m_engine.reset();
    m_root.reset();
    if (!m_scope->isDisposed()) {
        QEventLoop loop;
        auto disposing = disposeScope(m_scope.get(), &loop);
        if (!m_scope->isDisposed() || !disposing.isReady())
            loop.exec();
    }
    m_scope.reset();
}

} // namespace brimlo
