/*
 * Turns two Qt signals, the window's visibility change and the application's state change, into
 * one boolean report, recomputing foreground status from the current values each time either
 * fires.
 */
#include "app/foreground_listener.h"

#include <QGuiApplication>

namespace brimlo {

bool isForeground(QWindow::Visibility visibility, Qt::ApplicationState state) {
    // The application state is checked first, so a hidden or suspended application counts as
    // background even while its window is shown.
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
        return false;
    return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

ForegroundListener::ForegroundListener(QWindow &window, std::function<void(bool)> report, QObject *parent)
    : QObject(parent), m_window(&window), m_report(std::move(report)) {
    connect(&window, &QWindow::visibilityChanged, this, &ForegroundListener::changed);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ForegroundListener::changed);
}

void ForegroundListener::changed() {
    // The QPointer turns null once the window is destroyed, so a later application-state change
    // reports nothing.
    if (m_window && m_report)
        m_report(isForeground(m_window->visibility(), QGuiApplication::applicationState()));
}

} // namespace brimlo
