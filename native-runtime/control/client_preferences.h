#pragma once
// The user's connection preferences as the client sends them in initialize and setPreferences.
// Parsing is strict (seven members, nothing else), so what the runtime echoes back is always
// something the client accepts.

#include "control/json_text.h"

#include <QString>
#include <set>

namespace brimlo::runtime_service {

struct ClientPreferences {
    QString entryNode;              // "" lets the runtime choose
    QString hostSlug;
    QString routingMode = QStringLiteral("smart");       // smart | global
    bool lanSharingEnabled = false;
    QString perAppMode = QStringLiteral("global");       // global | whitelist | blacklist
    std::set<QString> allowedPackages;
    std::set<QString> disallowedPackages;

    bool operator==(const ClientPreferences &) const = default;
};

// Throws CommandError (invalid_preferences) naming the offending member.
ClientPreferences parseClientPreferences(const Json &value);
Json preferencesToJson(const ClientPreferences &preferences);

} // namespace brimlo::runtime_service
