/*
 * Converts the seven-member preferences object to and from ClientPreferences. Reading first checks
 * the set of members as a whole, then each member in turn through small require helpers. These
 * throw FormatViolation with a path such as "preferences.routing_mode". Enum names in both
 * directions go through two name tables. Writing emits every member and turns the package sets
 * into sorted arrays, so the output does not depend on set order.
 */
#include "protocol/client_preferences.h"

#include "protocol/format_violation.h"
#include "protocol/host_slug.h"
#include "protocol/json_text.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace brimlo {

namespace {

// Caps the combined length of both package arrays, counted before duplicates merge.
constexpr std::size_t maxPackageRules = 10000;
// The limit is measured in UTF-8 bytes, not in characters.
constexpr qsizetype maxPackageNameBytes = 255;

// Each enum value appears once with its wire name. Both lookups scan these tables, so a new enum
// value needs a row here.
constexpr std::array<std::pair<RoutingMode, std::string_view>, 2> routingModeNames{{
    {RoutingMode::smart, "smart"},
    {RoutingMode::global, "global"},
}};

constexpr std::array<std::pair<PerAppMode, std::string_view>, 3> perAppModeNames{{
    {PerAppMode::global, "global"},
    {PerAppMode::whitelist, "whitelist"},
    {PerAppMode::blacklist, "blacklist"},
}};

// A linear search; a value that is not in the table gives an empty string.
template <typename E, std::size_t N>
QString nameOf(const std::array<std::pair<E, std::string_view>, N> &table, E value) {
    for (const auto &[candidate, name] : table) {
        if (candidate == value)
            return QString::fromLatin1(name.data(), qsizetype(name.size()));
    }
    return {};
}

// An exact, case-sensitive match, so "Smart" gives none.
template <typename E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N> &table, const QString &name) {
    for (const auto &[candidate, text] : table) {
        if (name == QLatin1String(text.data(), qsizetype(text.size())))
            return candidate;
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 7> memberNames{
    "entry_node",           "host_slug",                "routing_mode",
    "lan_sharing_enabled",  "android_per_app_mode",     "android_allowed_packages",
    "android_disallowed_packages"};

[[noreturn]] void fail(const QString &message) { throw FormatViolation(message); }

QString pathOf(std::string_view key) {
    return QStringLiteral("preferences.") + QString::fromLatin1(key.data(), qsizetype(key.size()));
}

// Presence is checked in memberNames order before any unknown key is looked for. An object that
// lacks "entry_node" and carries an extra key therefore reports the missing member.
void requireMembers(const Json &object) {
    if (!object.is_object())
        fail(QStringLiteral("preferences 必须是对象"));
    for (const std::string_view key : memberNames) {
        if (object.find(key) == object.end())
            fail(QStringLiteral("preferences 缺少 ") + QString::fromLatin1(key.data(), qsizetype(key.size())));
    }
    for (const auto &member : object.items()) {
        if (std::find(memberNames.begin(), memberNames.end(), member.key()) == memberNames.end())
            fail(QStringLiteral("preferences 包含未知字段 ") + fromUtf8(member.key()));
    }
}

QString requireString(const Json &value, const QString &path) {
    if (!value.is_string())
        fail(path + QStringLiteral(" 必须是字符串"));
    return fromUtf8(value.get_ref<const std::string &>());
}

QString requireNotBlank(const Json &value, const QString &path) {
    QString text = requireString(value, path);
    if (text.trimmed().isEmpty())
        fail(path + QStringLiteral(" 不能为空"));
    return text;
}

const Json &requireArray(const Json &value, const QString &path) {
    if (!value.is_array())
        fail(path + QStringLiteral(" 必须是数组"));
    return value;
}

// Each element must be a non-blank string of at most 255 UTF-8 bytes, with no leading or trailing
// whitespace. Duplicates merge silently in the set. The failing element is named by its index,
// e.g. "preferences.android_allowed_packages[3]".
void addPackages(const Json &array, const QString &path, QSet<QString> &into) {
    for (std::size_t index = 0; index < array.size(); ++index) {
        const QString elementPath = path + QStringLiteral("[%1]").arg(index);
        const QString name = requireNotBlank(array[index], elementPath);
        if (name.toUtf8().size() > maxPackageNameBytes || name.trimmed() != name)
            fail(elementPath + QStringLiteral(" 无效"));
        into.insert(name);
    }
}

Json sortedArray(const QSet<QString> &packages) {
    // QSet iteration order is unspecified, so names are sorted to keep the output stable. {"b",
    // "a", "B"} becomes ["B", "a", "b"], since 'B' is 0x42 and 'a' is 0x61.
    QStringList names(packages.begin(), packages.end());
    std::sort(names.begin(), names.end()); // QString's < orders by UTF-16 code unit
    Json array = Json::array();
    for (const QString &name : std::as_const(names))
        array.push_back(utf8(name));
    return array;
}

} // namespace

QString routingModeName(RoutingMode mode) { return nameOf(routingModeNames, mode); }
std::optional<RoutingMode> routingModeFromName(const QString &name) { return valueOf(routingModeNames, name); }
QString perAppModeName(PerAppMode mode) { return nameOf(perAppModeNames, mode); }
std::optional<PerAppMode> perAppModeFromName(const QString &name) { return valueOf(perAppModeNames, name); }

ClientPreferences readClientPreferences(const Json &object) {
    // After this check, every member lookup below is known to find its key.
    requireMembers(object);
    ClientPreferences preferences;

    preferences.hostSlug = requireString(object["host_slug"], pathOf("host_slug"));
    // An empty slug is allowed; any other text must pass isValidHostSlug.
    if (!preferences.hostSlug.isEmpty() && !isValidHostSlug(preferences.hostSlug))
        fail(QStringLiteral("preferences.host_slug 无效"));

    const QString perAppMode = requireNotBlank(object["android_per_app_mode"], pathOf("android_per_app_mode"));
    const std::optional<PerAppMode> mode = perAppModeFromName(perAppMode);
    if (!mode)
        fail(QStringLiteral("未知分应用模式: ") + perAppMode);
    preferences.perApp.mode = *mode;

    const QString allowedPath = pathOf("android_allowed_packages");
    const QString disallowedPath = pathOf("android_disallowed_packages");
    const Json &allowed = requireArray(object["android_allowed_packages"], allowedPath);
    const Json &disallowed = requireArray(object["android_disallowed_packages"], disallowedPath);
    // The count is checked before any element is read, so arrays that are too large are refused
    // without parsing any names.
    if (allowed.size() + disallowed.size() > maxPackageRules)
        fail(QStringLiteral("preferences 分应用规则过多"));
    addPackages(allowed, allowedPath, preferences.perApp.allowed);
    addPackages(disallowed, disallowedPath, preferences.perApp.disallowed);
    // Only whitelist demands a non-empty set. Blacklist with no packages passes, and the set that
    // the mode does not use is still kept.
    if (preferences.perApp.mode == PerAppMode::whitelist && preferences.perApp.allowed.isEmpty())
        fail(QStringLiteral("preferences 白名单模式缺少应用"));

    // Any string is accepted, including an empty one.
    preferences.entryNode = requireString(object["entry_node"], pathOf("entry_node"));

    const QString routing = requireNotBlank(object["routing_mode"], pathOf("routing_mode"));
    const std::optional<RoutingMode> routingMode = routingModeFromName(routing);
    if (!routingMode)
        fail(QStringLiteral("未知路由模式: ") + routing);
    preferences.routingMode = *routingMode;

    const Json &lan = object["lan_sharing_enabled"];
    // Only a JSON boolean is accepted; 0, 1 or "true" fail.
    if (!lan.is_boolean())
        fail(pathOf("lan_sharing_enabled") + QStringLiteral(" 必须是布尔值"));
    preferences.lanSharingEnabled = lan.get<bool>();
    return preferences;
}

Json clientPreferencesToJson(const ClientPreferences &preferences) {
    // Each member is written from its field, mirroring the members that readClientPreferences
    // reads.
    Json object = Json::object();
    object["entry_node"] = utf8(preferences.entryNode);
    object["host_slug"] = utf8(preferences.hostSlug);
    object["routing_mode"] = utf8(routingModeName(preferences.routingMode));
    object["lan_sharing_enabled"] = preferences.lanSharingEnabled;
    object["android_per_app_mode"] = utf8(perAppModeName(preferences.perApp.mode));
    object["android_allowed_packages"] = sortedArray(preferences.perApp.allowed);
    object["android_disallowed_packages"] = sortedArray(preferences.perApp.disallowed);
    return object;
}

} // namespace brimlo
