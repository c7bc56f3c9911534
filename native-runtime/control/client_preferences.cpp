/*
 * Validates the client's seven-member preferences object into ClientPreferences and turns one back
 * into JSON. Every failure goes through refuse, which throws a CommandError with the
 * invalid-preferences code and stage, so parsing stops at the first fault and its message names
 * the member's path. Presence of every key and absence of unknown keys are checked first, then
 * members in a fixed order that differs from the key list, and that order decides which error an
 * object with several faults reports.
 */
#include "control/client_preferences.h"

#include "control/command_error.h"
#include "control/error_codes.h"
#include "service/host_slug.h"

#include <array>

namespace brimlo::runtime_service {

namespace {
// Caps the allowed and disallowed lists together, checked before any element is read.
constexpr std::size_t kMaxPackageRules = 10000;
// Counted in UTF-8 bytes, so a name of 100 characters at three bytes each (300) is refused.
constexpr qsizetype kMaxPackageNameBytes = 255;

[[noreturn]] void refuse(const QString &message) {
    throw CommandError(message, QString::fromLatin1(error_codes::kInvalidPreferences),
                       QString::fromLatin1(error_stages::kPreferences));
}

// Callers check that every key is present first, so at() finds it here; notBlank rejects
// whitespace-only text, yet the text is returned untrimmed.
QString requireString(const Json &object, const char *key, bool notBlank) {
    const QString path = QStringLiteral("preferences.") + QLatin1String(key);
    const Json &value = object.at(key);
    if (!value.is_string())
        refuse(path + QStringLiteral(" 必须是字符串"));
    QString text = fromUtf8(value.get<std::string>());
    if (notBlank && text.trimmed().isEmpty())
        refuse(path + QStringLiteral(" 不能为空"));
    return text;
}

std::set<QString> readPackages(const Json &array, const char *key) {
    const QString path = QStringLiteral("preferences.") + QLatin1String(key);
    std::set<QString> packages;
    // Repeated names collapse in the set without error.
    for (std::size_t index = 0; index < array.size(); ++index) {
        const QString elementPath = path + QStringLiteral("[%1]").arg(index);
        const Json &element = array[index];
        if (!element.is_string())
            refuse(elementPath + QStringLiteral(" 必须是字符串"));
        const QString name = fromUtf8(element.get<std::string>());
        if (name.trimmed().isEmpty())
            refuse(elementPath + QStringLiteral(" 不能为空"));
        // Leading or trailing whitespace is refused rather than trimmed.
        if (name.toUtf8().size() > kMaxPackageNameBytes || name != name.trimmed())
            refuse(elementPath + QStringLiteral(" 无效"));
        packages.insert(name);
    }
    return packages;
}
} // namespace

ClientPreferences parseClientPreferences(const Json &value) {
    static const std::array<const char *, 7> keys{
        "entry_node", "host_slug", "routing_mode", "lan_sharing_enabled",
        "android_per_app_mode", "android_allowed_packages", "android_disallowed_packages"};
    if (!value.is_object())
        refuse(QStringLiteral("preferences 必须是对象"));
    // Every required key is checked before unknown keys, so a missing key is reported even when
    // unknown ones are present too.
    for (const char *key : keys) {
        if (!value.contains(key))
            refuse(QStringLiteral("preferences 缺少 ") + QLatin1String(key));
    }
    for (const auto &[key, member] : value.items()) {
        if (std::find_if(keys.begin(), keys.end(), [&](const char *k) { return key == k; }) == keys.end())
            refuse(QStringLiteral("preferences 包含未知字段 ") + fromUtf8(key));
    }

    ClientPreferences preferences;
    preferences.hostSlug = requireString(value, "host_slug", false);
    // An empty host slug is accepted; any other must pass isValidHostSlug.
    if (!preferences.hostSlug.isEmpty() && !isValidHostSlug(preferences.hostSlug))
        refuse(QStringLiteral("preferences.host_slug 无效"));

    preferences.perAppMode = requireString(value, "android_per_app_mode", true);
    if (preferences.perAppMode != QLatin1String("global") && preferences.perAppMode != QLatin1String("whitelist") &&
        preferences.perAppMode != QLatin1String("blacklist"))
        refuse(QStringLiteral("未知分应用模式: ") + preferences.perAppMode);

    const Json &allowed = value.at("android_allowed_packages");
    const Json &disallowed = value.at("android_disallowed_packages");
    if (!allowed.is_array())
        refuse(QStringLiteral("preferences.android_allowed_packages 必须是数组"));
    if (!disallowed.is_array())
        refuse(QStringLiteral("preferences.android_disallowed_packages 必须是数组"));
    // Rejects oversized input before any per-element checks run.
    if (allowed.size() + disallowed.size() > kMaxPackageRules)
        refuse(QStringLiteral("preferences 分应用规则过多"));
    preferences.allowedPackages = readPackages(allowed, "android_allowed_packages");
    preferences.disallowedPackages = readPackages(disallowed, "android_disallowed_packages");
    // Tested after duplicates collapse; blacklist may be empty, and global still validates both
    // lists.
    if (preferences.perAppMode == QLatin1String("whitelist") && preferences.allowedPackages.empty())
        refuse(QStringLiteral("preferences 白名单模式缺少应用"));

    // Any string, blank included, is accepted.
    preferences.entryNode = requireString(value, "entry_node", false);

    preferences.routingMode = requireString(value, "routing_mode", true);
    if (preferences.routingMode != QLatin1String("smart") && preferences.routingMode != QLatin1String("global"))
        refuse(QStringLiteral("未知路由模式: ") + preferences.routingMode);

    const Json &lan = value.at("lan_sharing_enabled");
    if (!lan.is_boolean())
        refuse(QStringLiteral("preferences.lan_sharing_enabled 必须是布尔值"));
    preferences.lanSharingEnabled = lan.get<bool>();
    return preferences;
}

Json preferencesToJson(const ClientPreferences &preferences) {
    // std::set<QString> orders by UTF-16 code unit, the order the client writes too.
    const auto packages = [](const std::set<QString> &names) {
        Json array = Json::array();
        for (const auto &name : names)
            array.push_back(utf8(name));
        return array;
    };
    Json object = Json::object();
    object["entry_node"] = utf8(preferences.entryNode);
    object["host_slug"] = utf8(preferences.hostSlug);
    object["routing_mode"] = utf8(preferences.routingMode);
    object["lan_sharing_enabled"] = preferences.lanSharingEnabled;
    object["android_per_app_mode"] = utf8(preferences.perAppMode);
    object["android_allowed_packages"] = packages(preferences.allowedPackages);
    object["android_disallowed_packages"] = packages(preferences.disallowedPackages);
    return object;
}

} // namespace brimlo::runtime_service
