#pragma once
// Reports to the controller whether the window is in the foreground: hidden or minimized
// windows and hidden or suspended applications are not; a shown window is.

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

namespace brimlo {

bool isForeground(QWindow::Visibility visibility, Qt::ApplicationState state);

class ForegroundListener : public QObject {
public:
    // report is called on every change of the window's visibility or the application's state.
    ForegroundListener(QWindow &window, std::function<void(bool)> report, QObject *parent = nullptr);

private:
    void changed();

    QPointer<QWindow> m_window;
    std::function<void(bool)> m_report;
};

} // namespace brimlo
