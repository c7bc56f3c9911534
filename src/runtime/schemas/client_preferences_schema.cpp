#include "runtime/schemas/client_preferences_schema.h"

#include "runtime/schemas/schema_rules.h"
#include "runtime/schemas/value_rules.h"

#include <algorithm>

namespace brimlo {

namespace {

constexpr std::size_t maxPackageRules = 10000;
constexpr qsizetype maxPackageNameBytes = 255;

void addPackages(const Json &array, const QString &path, QSet<QString> &into) {
    for (qsizetype index = 0; index < static_cast<qsizetype>(array.size()); ++index) {
        const QString elementAt = elementPath(path, index);
        const QString name = requireNotBlankString(array[static_cast<std::size_t>(index)], elementAt);
        if (name.toUtf8().size() > maxPackageNameBytes || name.trimmed() != name)
            failSchema(elementAt + QStringLiteral(" 无效"));
        into.insert(name);
    }
}

Json sortedArray(const QSet<QString> &packages) {
    QStringList names(packages.begin(), packages.end());
    std::sort(names.begin(), names.end()); // QString's < orders by UTF-16 code unit
    Json array = Json::array();
    for (const QString &name : std::as_const(names))
        array.push_back(name.toStdString());
    return array;
}

} // namespace

ClientPreferences parseClientPreferences(const Json &object) {
    const QString path = QStringLiteral("preferences");
    requireFields(object, path,
                  {"entry_node", "host_slug", "routing_mode", "lan_sharing_enabled", "android_per_app_mode",
                   "android_allowed_packages", "android_disallowed_packages"});
    ClientPreferences preferences;

    preferences.hostSlug = requireString(object["host_slug"], QStringLiteral("preferences.host_slug"));
    if (!preferences.hostSlug.isEmpty() && !isValidHostSlug(preferences.hostSlug))
        failSchema(QStringLiteral("preferences.host_slug 无效"));

    const QString perAppMode =
        requireNotBlankString(object["android_per_app_mode"], QStringLiteral("preferences.android_per_app_mode"));
    const std::optional<PerAppMode> mode = perAppModeFromName(perAppMode);
    if (!mode)
        failSchema(QStringLiteral("未知分应用模式: ") + perAppMode);
    preferences.perApp.mode = *mode;

    const QString allowedPath = QStringLiteral("preferences.android_allowed_packages");
    const QString disallowedPath = QStringLiteral("preferences.android_disallowed_packages");
    const Json &allowed = requireArray(object["android_allowed_packages"], allowedPath);
    const Json &disallowed = requireArray(object["android_disallowed_packages"], disallowedPath);
    if (allowed.size() + disallowed.size() > maxPackageRules)
        failSchema(QStringLiteral("preferences 分应用规则过多"));
    addPackages(allowed, allowedPath, preferences.perApp.allowed);
    addPackages(disallowed, disallowedPath, preferences.perApp.disallowed);
    if (preferences.perApp.mode == PerAppMode::whitelist && preferences.perApp.allowed.isEmpty())
        failSchema(QStringLiteral("preferences 白名单模式缺少应用"));

    preferences.entryNode = requireString(object["entry_node"], QStringLiteral("preferences.entry_node"));

    const QString routing = requireNotBlankString(object["routing_mode"], QStringLiteral("preferences.routing_mode"));
    const std::optional<RoutingMode> routingMode = routingModeFromName(routing);
    if (!routingMode)
        failSchema(QStringLiteral("未知路由模式: ") + routing);
    preferences.routingMode = *routingMode;

    preferences.lanSharingEnabled =
        requireBool(object["lan_sharing_enabled"], QStringLiteral("preferences.lan_sharing_enabled"));
    return preferences;
}

Json serializeClientPreferences(const ClientPreferences &preferences) {
    Json object = Json::object();
    object["entry_node"] = preferences.entryNode.toStdString();
    object["host_slug"] = preferences.hostSlug.toStdString();
    object["routing_mode"] = routingModeName(preferences.routingMode).toStdString();
    object["lan_sharing_enabled"] = preferences.lanSharingEnabled;
    object["android_per_app_mode"] = perAppModeName(preferences.perApp.mode).toStdString();
    object["android_allowed_packages"] = sortedArray(preferences.perApp.allowed);
    object["android_disallowed_packages"] = sortedArray(preferences.perApp.disallowed);
    return object;
}

} // namespace brimlo
