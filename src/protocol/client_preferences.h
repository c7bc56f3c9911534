#pragma once
// The user's connection preferences: what the client sends in initialize and setPreferences,
// what the runtime echoes back, and what settings.json stores. Parsing is strict (the seven
// members, nothing else), so what one side writes the other always accepts.

#include "protocol/json_fwd.h"

#include <QSet>
#include <QString>

#include <optional>

namespace brimlo {

enum class RoutingMode { smart, global };
enum class PerAppMode { global, whitelist, blacklist };

// Wire names: "smart"/"global" and "global"/"whitelist"/"blacklist".
QString routingModeName(RoutingMode mode);
std::optional<RoutingMode> routingModeFromName(const QString &name);
QString perAppModeName(PerAppMode mode);
std::optional<PerAppMode> perAppModeFromName(const QString &name);

struct PerAppRules {
    PerAppMode mode = PerAppMode::global;
    QSet<QString> allowed;
    QSet<QString> disallowed;

    bool operator==(const PerAppRules &) const = default;
};

struct ClientPreferences {
    QString entryNode; // "" lets the runtime choose
    QString hostSlug;
    RoutingMode routingMode = RoutingMode::smart;
    bool lanSharingEnabled = false;
    PerAppRules perApp;

    bool operator==(const ClientPreferences &) const = default;
};

// Checks the seven-member object (paths under "preferences"); FormatViolation naming the first
// offending member otherwise.
ClientPreferences readClientPreferences(const Json &object);

// The same seven members in their fixed order; package sets as arrays sorted by code unit, so
// equal preferences always serialise to the same bytes.
Json clientPreferencesToJson(const ClientPreferences &preferences);

} // namespace brimlo
