#pragma once
// Enumerations shared by the runtime records, the controller and the screens, with the
// names they carry on the wire and in settings.

#include "protocol/client_preferences.h"

#include <QMetaType>
#include <QString>
#include <optional>

namespace brimlo {

enum class ConnectionPhase { disconnected, connecting, connected, disconnecting };
enum class ClientAccessPhase { unknown, authorizationRequired, ready };
enum class ClientUpdateLevel { checking, current, available, required };

// Code names ("connected", "authorizationRequired", ...), for views and diagnostics.
QString connectionPhaseName(ConnectionPhase phase);
std::optional<ConnectionPhase> connectionPhaseFromName(const QString &name);
QString clientAccessPhaseName(ClientAccessPhase phase);
std::optional<ClientAccessPhase> clientAccessPhaseFromName(const QString &name);
QString clientUpdateLevelName(ClientUpdateLevel level);
std::optional<ClientUpdateLevel> clientUpdateLevelFromName(const QString &name);

// The runtime reports its tunnel as "running", "stopped", "starting" or "stopping".
QString runtimeStateName(ConnectionPhase phase);
std::optional<ConnectionPhase> connectionPhaseFromRuntimeState(const QString &state);

} // namespace brimlo

// They travel in QVariants (views, test data).
Q_DECLARE_METATYPE(brimlo::ConnectionPhase)
Q_DECLARE_METATYPE(brimlo::ClientAccessPhase)
Q_DECLARE_METATYPE(brimlo::ClientUpdateLevel)
