#pragma once
// The tray over QSystemTrayIcon and a QMenu. The menu is the icon's context menu, so that
// StatusNotifier panels (which show an exported menu themselves) offer it; a right press is
// still reported, and the controller shows the menu where the panel did not.

#include "desktop/tray_host.h"

#include <QObject>
#include <QIcon>
#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace brimlo {

class QtTrayHost final : public QObject, public TrayHost {
    Q_OBJECT

public:
    explicit QtTrayHost(QObject *parent = nullptr);
    ~QtTrayHost() override;

    bool isAvailable() const override;
    QCoro::Task<void> setIcon(QString iconFile) override;
    QCoro::Task<void> setToolTip(QString text) override;
    QCoro::Task<void> setContextMenu(QList<TrayMenuItem> items) override;
    QCoro::Task<void> popUpContextMenu() override;
    QCoro::Task<void> destroy() override;
    void setListener(TrayHostListener *listener) override { m_listener = listener; }

    QSystemTrayIcon *icon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }

private Q_SLOTS:
    void notificationAreaChanged();

private:
    QSystemTrayIcon &requireIcon();

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    TrayHostListener *m_listener = nullptr;
};

// The icon of a tray asset: its pixel-exact renders where they exist, the drawing elsewhere.
QIcon loadTrayIcon(const QString &iconFile);

} // namespace brimlo
