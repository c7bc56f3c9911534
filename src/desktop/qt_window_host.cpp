/*
 * Drives the application's QWindow for the controller. attach hooks an event filter and the
 * window's activeChanged and windowStateChanged signals, which become listener calls for focused,
 * minimized or restored, and close requested. The task methods reshape, show, hide, focus, restyle
 * and finally close the window. Every task except setPreventClose first goes through
 * requireWindow, so it throws StateError once the QPointer has gone null. Close events are
 * swallowed while setPreventClose(true) holds; destroy clears that flag before closing and then
 * exits the event loop.
 */
#include "desktop/qt_window_host.h"

#include "common/failures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#if defined(BRIMLO_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace brimlo {

QtWindowHost::QtWindowHost(QObject *parent) : QObject(parent) {}

// Rebinding first removes the filter and every connection from the previous window, so events of
// an old window never reach the listener; passing null leaves the host with no window.
void QtWindowHost::attach(QWindow *window) {
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (!window)
        return;
    window->installEventFilter(this);
    // activeChanged fires both when focus is gained and when it is lost; only the gain is
    // reported.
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

// m_minimized keeps the last seen state, so a change such as normal to maximized reports nothing
// because neither is minimized; the flag is updated even with no listener, so a listener set later
// sees only real transitions.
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
    // Clears minimized, maximized and full-screen so the size and centred position below apply to
    // a normal window.
    window.setWindowStates(Qt::WindowNoState);
    window.resize(options.size);
    // With no screen yet the position is left to the platform.
    if (QScreen *screen = window.screen()) {
        const QRect available = screen->availableGeometry();
        // Centres the window on the screen's available area; e.g. a 1000x700 window on an area
        // centred at (960, 520) is placed at (460, 170).
        window.setPosition(available.center() - QPoint(options.size.width() / 2, options.size.height() / 2));
    }
    window.setMinimumSize(options.minimumSize);
    window.setTitle(options.title);
    co_return;
}

// Reads the window's live states rather than m_minimized, and is false when no window is attached.
bool QtWindowHost::isMinimized() const { return m_window && (m_window->windowStates() & Qt::WindowMinimized); }

QCoro::Task<void> QtWindowHost::restore() {
    QWindow &window = requireWindow();
    window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    co_return;
}

QCoro::Task<void> QtWindowHost::show() {
    QWindow &window = requireWindow();
    // Minimized is cleared first so show, raise and requestActivate act on a window that is not
    // minimized.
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

namespace {

// X11 window managers that draw GTK-style frames (Mutter, Metacity, Xfwm) read this hint.
// Set through the connection Qt holds, so no helper program is needed.
bool setX11ThemeVariant(QWindow &window, bool dark) {
#if defined(BRIMLO_HAVE_XCB)
    // Only the xcb platform has an X window to tag; elsewhere the result is false, which
    // frameHintSet then reports.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // Interns with only_if_exists 0, so the atom is created when absent; a failed request yields
    // XCB_ATOM_NONE, and the reply is freed on both paths.
    const auto atomOf = [connection](const char *name) -> xcb_atom_t {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    };
    const xcb_atom_t variant = atomOf("_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = atomOf("UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return false;
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // The property is replaced whole as 8-bit UTF8_STRING data of exactly the bytes of "dark" or
    // "light", with no terminating null.
    const xcb_void_cookie_t cookie =
        xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), variant, utf8, 8,
                                    uint32_t(value.size()), value.constData());
    // The checked request lets xcb_request_check wait for the server's answer, so the result says
    // whether the X server accepted the property, not only that it was queued.
    xcb_generic_error_t *error = xcb_request_check(connection, cookie);
    const bool accepted = error == nullptr;
    free(error);
    return accepted;
#else
    Q_UNUSED(window);
    Q_UNUSED(dark);
    return false;
#endif
}

} // namespace

QCoro::Task<void> QtWindowHost::setFrameBrightness(WindowBrightness brightness) {
    QWindow &window = requireWindow();
    // Recorded before either route runs, so frameBrightness reflects the request even when neither
    // applies it.
    m_frameBrightness = windowBrightnessName(brightness);
    // Frames and menus that Qt draws itself (client-side decorations, the tray menu) take the
    // application palette; a window manager's frame on X11 takes the theme-variant hint.
    if (m_framePalette)
        QGuiApplication::setPalette(m_framePalette(brightness));
    // Overwritten on every call, so it describes only the latest brightness.
    m_frameHintSet = setX11ThemeVariant(window, brightness == WindowBrightness::dark);
    co_return;
}

QCoro::Task<void> QtWindowHost::setPreventClose(bool prevent) {
    m_preventClose = prevent;
    co_return;
}

QCoro::Task<void> QtWindowHost::destroy() {
    QWindow &window = requireWindow();
    // Cleared first so eventFilter does not swallow the close below.
    m_preventClose = false;
    window.close();
    // The program ends with its window.
    QCoreApplication::exit(0);
    co_return;
}

bool QtWindowHost::eventFilter(QObject *watched, QEvent *event) {
    // Only the attached window's close is intercepted, and only while closing is prevented;
    // returning true after ignoring the event keeps the window open and leaves the decision to the
    // listener.
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        event->ignore();
        if (m_listener)
            m_listener->windowCloseRequested();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace brimlo

#include "moc_qt_window_host.cpp"
