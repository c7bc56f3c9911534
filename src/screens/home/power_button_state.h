#pragma once
// What the power button shows for a phase: its label, whether it counts as on, the icon and
// the element keys of each.

#include "runtime/schemas/enums.h"

#include <QString>

namespace brimlo {

struct PowerButtonState {
    QString label;          // button_connect, connection_connecting ...
    QString labelKey;       // "connection-button-label-" + label
    QString accessibleName; // button_vpn_a11y with {action} = label
    bool on = false;        // connected or disconnecting
    bool transitioning = false;
    bool enabled = false;
    QString powerIconKey;    // "connection-power-on" / "connection-power-off"
    QString progressIcon;    // icon-font name of the glyph inside the ring
    QString progressIconKey; // "connection-progress-icon-" + phase name
    bool operator==(const PowerButtonState &) const = default;
};

PowerButtonState powerButtonState(ConnectionPhase phase, bool canToggleConnection);

struct ConnectionStatusLine {
    QString text;
    QString key;  // "connection-status-" + text
    QString role; // palette role of the text
    bool operator==(const ConnectionStatusLine &) const = default;
};

// The status of a phase. disconnectUnconfirmed: quitting could not confirm the disconnect, so a
// phase other than disconnected reads as unconfirmed (in the error colour), never as connected.
ConnectionStatusLine connectionStatusLine(ConnectionPhase phase, bool disconnectUnconfirmed);

// The line under the status: the protected time while connected, the idle hint while
// disconnected, nothing in between nor while the disconnect is unconfirmed.
QString connectionDetailLine(ConnectionPhase phase, qint64 protectedSeconds, bool disconnectUnconfirmed);

} // namespace brimlo
