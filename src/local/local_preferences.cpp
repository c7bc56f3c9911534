/*
 * Converts LocalPreferences to and from the bytes of settings.json: the theme and capture modes
 * travel as their names, and preferences travel as a schema-checked object or null. Decoding
 * checks size, UTF-8, JSON syntax and shape before reading any member. Every defect raises
 * FormatError, so the caller can treat the file as damaged.
 */
#include "local/local_preferences.h"

#include "common/bounded_json.h"
#include "common/failures.h"
#include "runtime/schemas/client_preferences_schema.h"
#include "runtime/schemas/schema_rules.h"

#include <QStringDecoder>

namespace brimlo {

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    // System falls out of the switch, so a name is returned even for a value outside the three
    // enumerators.
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ThemeMode> themeModeFromName(const QString &name) {
    // Inverts themeModeName by trying each mode in turn; matching is exact and case-sensitive, so
    // "Dark" gives none.
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        if (themeModeName(mode) == name)
            return mode;
    }
    return std::nullopt;
}

QByteArray encodeSettings(const LocalPreferences &value) {
    Json object = Json::object();
    object["theme_mode"] = themeModeName(value.themeMode).toStdString();
    object["capture_mode"] = captureModeName(value.captureMode).toStdString();
    object["preferences"] = value.preferences ? clientPreferencesToJson(*value.preferences) : Json(nullptr);
    return QByteArray::fromStdString(object.dump());
}

namespace {

[[noreturn]] void damaged(const QString &message) { throw FormatError(message); }

QString stringMember(const Json &object, const char *key) {
    const Json &value = memberOrNull(object, key);
    // Any value that is not a string is rejected here, JSON null included.
    if (!value.is_string())
        damaged(QStringLiteral("settings.json: %1 必须是字符串").arg(QLatin1String(key)));
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

LocalPreferences decodeSettings(const QByteArray &bytes) {
    if (bytes.size() > settingsFileLimitBytes)
        damaged(QStringLiteral("settings.json 超过本地存储上限"));
    // The whole buffer is decoded only so that hasError can be checked; the decoded text itself is
    // thrown away.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    Q_UNUSED(text);
    if (utf8.hasError())
        damaged(QStringLiteral("settings.json 不是有效的 UTF-8 文本"));
    const Json object = parseBoundedJson(bytes.constBegin(), bytes.constEnd());
    // parseBoundedJson reports a syntax error as a discarded value rather than by throwing.
    if (object.is_discarded())
        damaged(QStringLiteral("settings.json 不是有效的 JSON"));
    if (!object.is_object())
        damaged(QStringLiteral("settings.json 必须是对象"));

    // Both mode strings are read before their names are checked, so a wrong type is reported ahead
    // of an unknown name.
    const QString themeText = stringMember(object, "theme_mode");
    const QString captureText = stringMember(object, "capture_mode");
    // Preferences must be present, although its value may be null.
    if (!object.contains("preferences"))
        damaged(QStringLiteral("settings.json 缺少 preferences"));

    LocalPreferences value;
    // The capture mode is checked before the theme, so when both names are unknown the capture
    // error is the one raised.
    const std::optional<CaptureMode> capture = captureModeFromName(captureText);
    if (!capture)
        damaged(QStringLiteral("未知流量接管模式: ") + captureText);
    value.captureMode = *capture;
    const std::optional<ThemeMode> theme = themeModeFromName(themeText);
    if (!theme)
        damaged(QStringLiteral("未知外观模式: ") + themeText);
    value.themeMode = *theme;

    const Json &preferences = object.at("preferences");
    // Null leaves preferences empty; any other value must be an object that passes the client
    // preferences schema.
    if (!preferences.is_null())
        value.preferences = parseClientPreferences(requireObject(preferences, QStringLiteral("local preferences")));
    return value;
}

} // namespace brimlo
