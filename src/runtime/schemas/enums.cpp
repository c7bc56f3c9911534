/*
 * Converts the three shared enums to and from their text names using small constant tables that
 * are searched in order. Each public function pairs one table with either nameOf or valueOf.
 * ConnectionPhase has two tables: one holds the code names, the other holds the runtime's
 * tunnel-state strings taken from the contract. An unlisted value converts to an empty QString,
 * and an unknown name converts to std::nullopt.
 */
#include "runtime/schemas/enums.h"

#include "protocol/runtime_contract.h"

#include <array>
#include <utility>

namespace brimlo {

namespace {

// A fixed list of enum value and name pairs. The public functions only ever scan it front to back,
// never index it.
template <typename E, std::size_t N>
using NameTable = std::array<std::pair<E, const char *>, N>;

// Linear scan, so the first pair holding the value wins. A value missing from the table yields an
// empty QString, not an error. The names are read as Latin-1 text.
template <typename E, std::size_t N>
QString nameOf(const NameTable<E, N> &table, E value) {
    for (const auto &[candidate, name] : table) {
        if (candidate == value)
            return QString::fromLatin1(name);
    }
    return {};
}

// Matching is exact and case-sensitive, so "Connected" or " connected" gives std::nullopt rather
// than ConnectionPhase::connected.
template <typename E, std::size_t N>
std::optional<E> valueOf(const NameTable<E, N> &table, const QString &name) {
    for (const auto &[candidate, text] : table) {
        if (name == QLatin1String(text))
            return candidate;
    }
    return std::nullopt;
}

constexpr NameTable<ConnectionPhase, 4> connectionPhaseNames{{
    {ConnectionPhase::disconnected, "disconnected"},
    {ConnectionPhase::connecting, "connecting"},
    {ConnectionPhase::connected, "connected"},
    {ConnectionPhase::disconnecting, "disconnecting"},
}};

// Points at the contract's constants rather than repeating the strings. A change in the runtime's
// wire names therefore reaches both directions of the conversion at once.
constexpr NameTable<ConnectionPhase, 4> runtimeStateNames{{
    {ConnectionPhase::disconnected, contract::tunnelStateStopped.data()},
    {ConnectionPhase::connecting, contract::tunnelStateStarting.data()},
    {ConnectionPhase::connected, contract::tunnelStateRunning.data()},
    {ConnectionPhase::disconnecting, contract::tunnelStateStopping.data()},
}};

constexpr NameTable<ClientAccessPhase, 3> accessPhaseNames{{
    {ClientAccessPhase::unknown, "unknown"},
    {ClientAccessPhase::authorizationRequired, "authorizationRequired"},
    {ClientAccessPhase::ready, "ready"},
}};

constexpr NameTable<ClientUpdateLevel, 4> updateLevelNames{{
    {ClientUpdateLevel::checking, "checking"},
    {ClientUpdateLevel::current, "current"},
    {ClientUpdateLevel::available, "available"},
    {ClientUpdateLevel::required, "required"},
}};

} // namespace

QString connectionPhaseName(ConnectionPhase phase) { return nameOf(connectionPhaseNames, phase); }
std::optional<ConnectionPhase> connectionPhaseFromName(const QString &name) {
    return valueOf(connectionPhaseNames, name);
}
QString clientAccessPhaseName(ClientAccessPhase phase) { return nameOf(accessPhaseNames, phase); }
std::optional<ClientAccessPhase> clientAccessPhaseFromName(const QString &name) {
    return valueOf(accessPhaseNames, name);
}
QString clientUpdateLevelName(ClientUpdateLevel level) { return nameOf(updateLevelNames, level); }
std::optional<ClientUpdateLevel> clientUpdateLevelFromName(const QString &name) {
    return valueOf(updateLevelNames, name);
}
// Uses the runtime-state table, not connectionPhaseNames, so the result is the wire string and
// generally not the code name.
QString runtimeStateName(ConnectionPhase phase) { return nameOf(runtimeStateNames, phase); }
std::optional<ConnectionPhase> connectionPhaseFromRuntimeState(const QString &state) {
    return valueOf(runtimeStateNames, state);
}

} // namespace brimlo
