#include "desktop/qt_tray_host.h"

#include "common/failures.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace brimlo {

namespace {
// Sizes panels ask for; each has a render drawn on its own pixel grid beside the drawing.
constexpr int renderedSizes[] = {16, 22, 24, 32, 48};
} // namespace

QIcon loadTrayIcon(const QString &iconFile) {
    const QString resource = QStringLiteral(":/") + iconFile;
    QIcon icon;
    const QFileInfo info(resource);
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
    for (int size : renderedSizes) {
        const QString render = stem + QStringLiteral("_%1.png").arg(size);
        if (QFileInfo::exists(render))
            icon.addFile(render, QSize(size, size));
    }
    if (QFileInfo::exists(resource))
        icon.addFile(resource);
    return icon;
}

QtTrayHost::QtTrayHost(QObject *parent) : QObject(parent), m_menu(std::make_unique<QMenu>()) {
    // On X11 Qt looks for the notification area once, when the icon is shown; a panel that
    // starts later announces itself, and the X11 platform reports that through this signal.
    // QPlatformNativeInterface derives from QObject alone; its header is private to Qt.
    auto *native = reinterpret_cast<QObject *>(QGuiApplication::platformNativeInterface());
    if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen *)), this, SLOT(notificationAreaChanged()));
}

void QtTrayHost::notificationAreaChanged() {
    if (!isAvailable())
        return;
    // An icon shown while there was no area stays unplaced until it is shown again.
    if (m_icon && m_icon->isVisible()) {
        m_icon->hide();
        m_icon->show();
    }
    if (m_listener)
        m_listener->trayBecameAvailable();
}

QtTrayHost::~QtTrayHost() = default;

bool QtTrayHost::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QSystemTrayIcon &QtTrayHost::requireIcon() {
    if (!m_icon)
        throw StateError(QStringLiteral("the tray icon is not shown"));
    return *m_icon;
}

QCoro::Task<void> QtTrayHost::setIcon(QString iconFile) {
    const QIcon icon = loadTrayIcon(iconFile);
    if (icon.isNull())
        throw StateError(QStringLiteral("tray icon asset missing: ") + iconFile);
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        m_icon->setContextMenu(m_menu.get());
        connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (!m_listener)
                return;
            if (reason == QSystemTrayIcon::Trigger)
                m_listener->trayLeftPressed();
            else if (reason == QSystemTrayIcon::Context)
                m_listener->trayRightPressed();
        });
    }
    m_icon->setIcon(icon);
    m_icon->show();
    co_return;
}

QCoro::Task<void> QtTrayHost::setToolTip(QString text) {
    requireIcon().setToolTip(text);
    co_return;
}

QCoro::Task<void> QtTrayHost::setContextMenu(QList<TrayMenuItem> items) {
    m_menu->clear();
    for (const TrayMenuItem &item : items) {
        if (item.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.label);
        action->setObjectName(item.key);
        action->setEnabled(!item.disabled);
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] {
            if (m_listener)
                m_listener->trayMenuItemClicked(id);
        });
    }
    co_return;
}

QCoro::Task<void> QtTrayHost::popUpContextMenu() {
    requireIcon();
    // An XEmbed tray pops the attached menu up itself before it reports the press.
    if (!m_menu->isVisible())
        m_menu->popup(QCursor::pos());
    co_return;
}

QCoro::Task<void> QtTrayHost::destroy() {
    m_menu->hide();
    if (m_icon) {
        m_icon->hide();
        m_icon.reset();
    }
    co_return;
}

} // namespace brimlo

#include "moc_qt_tray_host.cpp"
