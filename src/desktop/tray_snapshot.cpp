/*
 * Turns a TraySnapshot into everything the tray displays: status line, tooltip, update label, icon
 * state, icon asset path and context menu. trayStatusLine feeds both the tooltip and the menu's
 * first entry, and trayUpdateLabel decides whether the menu gets an update entry, so a change to
 * either text shows in both places. Texts come from ClientCopy keys, with the node or version
 * passed as parameters, and no function keeps state.
 */
#include "desktop/tray_snapshot.h"

#include "copy/client_copy.h"

namespace brimlo {

namespace {

// Builds a clickable or greyed entry whose id stays 0 until the menu is installed.
TrayMenuItem item(const QString &key, const QString &label, bool disabled = false) {
    TrayMenuItem entry;
    entry.key = key;
    entry.label = label;
    entry.disabled = disabled;
    return entry;
}

TrayMenuItem separator() {
    TrayMenuItem entry;
    entry.separator = true;
    return entry;
}

} // namespace

QString trayStatusLine(const TraySnapshot &snapshot) {
    // For nodeLabel "hk-1" the node parameter is " · hk-1"; for "-" or "" it is empty, so the line
    // reads without a dangling separator.
    const QString node = snapshot.nodeLabel.isEmpty() || snapshot.nodeLabel == QLatin1String("-")
                             ? QString()
                             : QStringLiteral(" · ") + snapshot.nodeLabel;
    const CopyParams params{{QStringLiteral("node"), node}};
    switch (snapshot.phase) {
    case ConnectionPhase::disconnected:
        return ClientCopy::text(u"tray_status_disconnected", params);
    case ConnectionPhase::connecting:
        return ClientCopy::text(u"tray_status_connecting", params);
    case ConnectionPhase::connected:
        return ClientCopy::text(u"tray_status_connected", params);
    case ConnectionPhase::disconnecting:
        return ClientCopy::text(u"tray_status_disconnecting", params);
    }
    // Reached only for a phase value outside the four enumerators, giving an empty line.
    return {};
}

QString trayTooltip(const TraySnapshot &snapshot) {
    // A required update replaces the whole text, so the tooltip then says nothing about the
    // connection.
    if (snapshot.updateLevel == ClientUpdateLevel::required)
        return ClientCopy::text(u"tray_tooltip_update_required");
    return QStringLiteral("Brimlo · ") + trayStatusLine(snapshot);
}

QString trayUpdateLabel(const TraySnapshot &snapshot) {
    const CopyParams params{{QStringLiteral("version"), snapshot.latestVersion}};
    if (snapshot.updateLevel == ClientUpdateLevel::available)
        return ClientCopy::text(u"tray_update_available", params);
    if (snapshot.updateLevel == ClientUpdateLevel::required)
        return ClientCopy::text(u"tray_update_required", params);
    return {};
}

QString trayIconState(ConnectionPhase phase) {
    switch (phase) {
    case ConnectionPhase::disconnected:
        return QStringLiteral("disconnected");
    case ConnectionPhase::connected:
        return QStringLiteral("connected");
    case ConnectionPhase::connecting:
    case ConnectionPhase::disconnecting:
        break;
    }
    // Connecting, disconnecting and any value outside the enumerators all use the connecting icon.
    return QStringLiteral("connecting");
}

QString trayIconFile(const QString &iconState) {
#ifdef Q_OS_WIN
    // For "connected" this gives "assets/tray/windows/tray_connected.ico"; on every other platform
    // "assets/tray/linux/tray_connected.svg".
    return QStringLiteral("assets/tray/") + QStringLiteral("windows") + QStringLiteral("/tray_") + iconState
           + QStringLiteral(".") + QStringLiteral("ico");
#else
    return QStringLiteral("assets/tray/") + QStringLiteral("linux") + QStringLiteral("/tray_") + iconState
           + QStringLiteral(".") + QStringLiteral("svg");
#endif
}

QList<TrayMenuItem> trayMenu(const TraySnapshot &snapshot) {
    QList<TrayMenuItem> menu;
    // The status line is always the first entry and always disabled, so it only informs.
    menu.append(item(QStringLiteral("status"), trayStatusLine(snapshot), true));
    // Disconnecting offers connect, as the phase is heading to disconnected; connecting and
    // connected offer disconnect. Either entry is greyed while canToggle is false.
    const bool offerConnect =
        snapshot.phase == ConnectionPhase::disconnected || snapshot.phase == ConnectionPhase::disconnecting;
    menu.append(offerConnect ? item(QStringLiteral("connect"), ClientCopy::text(u"tray_action_connect"), !snapshot.canToggle)
                             : item(QStringLiteral("disconnect"), ClientCopy::text(u"tray_action_disconnect"),
                                    !snapshot.canToggle));
    // Only the available and required levels give a non-empty label, so only they add the
    // separator and update entry.
    const QString update = trayUpdateLabel(snapshot);
    if (!update.isEmpty()) {
        menu.append(separator());
        menu.append(item(QStringLiteral("show-update"), update));
    }
    menu.append(separator());
    menu.append(item(QStringLiteral("show"), ClientCopy::text(u"tray_show")));
    menu.append(separator());
    menu.append(item(QStringLiteral("quit"), ClientCopy::text(u"tray_quit")));
    return menu;
}

QList<TrayMenuItem> minimalTrayMenu() {
    return {item(QStringLiteral("show"), ClientCopy::text(u"tray_show")), separator(),
            item(QStringLiteral("quit"), ClientCopy::text(u"tray_quit"))};
}

} // namespace brimlo
