#include "desktop/qt_window_host.h"

#include "common/failures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>

namespace brimlo {

QtWindowHost::QtWindowHost(QObject *parent) : QObject(parent) {}

void QtWindowHost::attach(QWindow *window) {
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (!window)
        return;
    window->installEventFilter(this);
    connect(window, &QWindow::activeChanged, this, [this] {
        if (m_window && m_window->isActive() && m_listener)
            m_listener->windowFocused();
    });
    connect(window, &QWindow::windowStateChanged, this, &QtWindowHost::onStateChanged);
}

QWindow &QtWindowHost::requireWindow() const {
    if (!m_window)
        throw StateError(QStringLiteral("the main window is gone"));
    return *m_window;
}

void QtWindowHost::onStateChanged(Qt::WindowState state) {
    const bool minimized = state == Qt::WindowMinimized;
    if (minimized == m_minimized)
        return;
    m_minimized = minimized;
    if (!m_listener)
        return;
    if (minimized)
        m_listener->windowMinimized();
    else
        m_listener->windowRestored();
}

QCoro::Task<void> QtWindowHost::prepare(WindowOptions options) {
    QWindow &window = requireWindow();
    // A normal title bar with its buttons, in the taskbar.
    window.setFlags((window.flags() & ~(Qt::FramelessWindowHint | Qt::Tool | Qt::CustomizeWindowHint)) | Qt::Window);
    window.setWindowStates(Qt::WindowNoState);
    window.resize(options.size);
    if (QScreen *screen = window.screen()) {
        const QRect available = screen->availableGeometry();
        window.setPosition(available.center() - QPoint(options.size.width() / 2, options.size.height() / 2));
    }
    window.setMinimumSize(options.minimumSize);
    window.setTitle(options.title);
    co_return;
}

bool QtWindowHost::isMinimized() const { return m_window && (m_window->windowStates() & Qt::WindowMinimized); }

QCoro::Task<void> QtWindowHost::restore() {
    QWindow &window = requireWindow();
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    co_return;
}

QCoro::Task<void> QtWindowHost::show() {
    QWindow &window = requireWindow();
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.requestActivate();
    co_return;
}

QCoro::Task<void> QtWindowHost::hide() {
    requireWindow().hide();
    co_return;
}

QCoro::Task<void> QtWindowHost::focus() {
    QWindow &window = requireWindow();
    window.raise();
    window.requestActivate();
    co_return;
}

QCoro::Task<void> QtWindowHost::setFrameBrightness(WindowBrightness brightness) {
    // Qt draws no frame of its own here; the window manager's decoration stays as it is.
    requireWindow();
    m_frameBrightness = windowBrightnessName(brightness);
    co_return;
}

QCoro::Task<void> QtWindowHost::setPreventClose(bool prevent) {
    m_preventClose = prevent;
    co_return;
}

QCoro::Task<void> QtWindowHost::destroy() {
    QWindow &window = requireWindow();
    m_preventClose = false;
    window.close();
    // The program ends with its window.
    QCoreApplication::exit(0);
    co_return;
}

bool QtWindowHost::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        event->ignore();
        if (m_listener)
            m_listener->windowCloseRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace brimlo
