#pragma once
// The client's desktop side in one place: the tray and window hosts, the tray controller, the
// binding of the controller's tray selection to it, and the single-instance activation.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "desktop/qt_tray_host.h"
#include "desktop/qt_window_host.h"
#include "desktop/tray_controller.h"

#include <QObject>

#include <memory>

class QWindow;

namespace brimlo {

class ShellChannel;
class UpdateNoticeSink;

// nodeLabel is "-" whenever the phase is disconnected.
TraySnapshot traySnapshotOf(const TraySelection &selection);

class DesktopShell : public QObject {
    Q_OBJECT

public:
    explicit DesktopShell(ShellChannel &shell, QObject *parent = nullptr);
    ~DesktopShell() override;

    void attachWindow(QWindow *window) { m_windowHost.attach(window); }
    QtWindowHost &windowHost() { return m_windowHost; }
    TrayController &tray() { return m_tray; }
    QtTrayHost &trayHost() { return m_trayHost; }

    // Hands the tray every change of the controller's tray selection (the first at once),
    // together with the controller's operations. notices receives update-page failures.
    void bindController(const std::shared_ptr<AppController> &controller,
                        std::weak_ptr<UpdateNoticeSink> notices = {});

public Q_SLOTS:
    // Another start of the client asked this one to come forward.
    void showWindow();

private:
    TrayActions actionsFor(std::weak_ptr<AppController> controller, std::weak_ptr<UpdateNoticeSink> notices);

    QtTrayHost m_trayHost;
    QtWindowHost m_windowHost;
    TrayController m_tray;
    std::unique_ptr<Selection<TraySelection>> m_selection;
};

} // namespace brimlo
