/*
 * Maps a connection phase to the power button's labels, icons and enabled flag, and to the status
 * and detail lines shown with it. Each function starts from a default-constructed value and fills
 * only the fields its phase needs. An unconfirmed disconnect overrides the status with a danger
 * line and empties the detail in every phase except disconnected.
 */
#include "screens/home/power_button_state.h"

#include "copy/client_copy.h"
#include "screens/home/protected_time.h"

namespace brimlo {

PowerButtonState powerButtonState(ConnectionPhase phase, bool canToggleConnection) {
    PowerButtonState state;
    // Connecting and disconnecting are the transitioning phases. The on flag is set for connected
    // and disconnecting, so the button keeps showing on until the disconnect finishes.
    switch (phase) {
    case ConnectionPhase::disconnected:
        state.label = ClientCopy::text(u"button_connect");
        break;
    case ConnectionPhase::connecting:
        state.label = ClientCopy::text(u"connection_connecting");
        state.transitioning = true;
        state.progressIcon = QStringLiteral("route");
        break;
    case ConnectionPhase::connected:
        state.label = ClientCopy::text(u"button_disconnect");
        state.on = true;
        break;
    case ConnectionPhase::disconnecting:
        state.label = ClientCopy::text(u"connection_disconnecting");
        state.on = true;
        state.transitioning = true;
        state.progressIcon = QStringLiteral("link_off");
        break;
    }
    // The key is built from the translated label, so it differs per language as well as per phase.
    state.labelKey = QStringLiteral("connection-button-label-") + state.label;
    state.accessibleName = ClientCopy::text(u"button_vpn_a11y", {{QStringLiteral("action"), state.label}});
    // Example: connected with toggling allowed is enabled, while connecting is disabled whatever
    // canToggleConnection says.
    state.enabled = canToggleConnection && !state.transitioning;
    state.powerIconKey = state.on ? QStringLiteral("connection-power-on") : QStringLiteral("connection-power-off");
    // Only transitioning states get a progress icon key; the others leave it empty.
    if (state.transitioning)
        state.progressIconKey = QStringLiteral("connection-progress-icon-") + connectionPhaseName(phase);
    return state;
}

ConnectionStatusLine connectionStatusLine(ConnectionPhase phase, bool disconnectUnconfirmed) {
    ConnectionStatusLine line;
    if (disconnectUnconfirmed && phase != ConnectionPhase::disconnected) {
        line.text = ClientCopy::text(u"connection_status_unconfirmed");
        line.role = QStringLiteral("danger");
        // The key follows the unconfirmed text, so it differs from every phase's key.
        line.key = QStringLiteral("connection-status-") + line.text;
        return line;
    }
    switch (phase) {
    case ConnectionPhase::disconnected:
        line.text = ClientCopy::text(u"connection_status_disconnected");
        line.role = QStringLiteral("textPrimary");
        break;
    case ConnectionPhase::connecting:
        line.text = ClientCopy::text(u"connection_connecting");
        line.role = QStringLiteral("brand");
        break;
    case ConnectionPhase::connected:
        line.text = ClientCopy::text(u"connection_status_connected");
        line.role = QStringLiteral("positive");
        break;
    case ConnectionPhase::disconnecting:
        line.text = ClientCopy::text(u"connection_disconnecting");
        line.role = QStringLiteral("brand");
        break;
    }
    line.key = QStringLiteral("connection-status-") + line.text;
    return line;
}

QString connectionDetailLine(ConnectionPhase phase, qint64 protectedSeconds, bool disconnectUnconfirmed) {
    if (disconnectUnconfirmed && phase != ConnectionPhase::disconnected)
        return {};
    // Only connected shows the protected-time duration, and disconnected shows an idle hint. The
    // two transitional phases fall through to an empty line.
    switch (phase) {
    case ConnectionPhase::connected:
        return ClientCopy::text(u"connection_duration",
                                {{QStringLiteral("duration"), formatProtectedTime(protectedSeconds)}});
    case ConnectionPhase::disconnected:
        return ClientCopy::text(u"connection_hint_idle");
    case ConnectionPhase::connecting:
    case ConnectionPhase::disconnecting:
        break;
    }
    return {};
}

} // namespace brimlo
