#pragma once
// The choices the client keeps between runs: appearance, capture mode, connection preferences.

#include "platform/capture_mode.h"
#include "runtime/schemas/records.h"

#include <QByteArray>
#include <optional>

namespace brimlo {

enum class ThemeMode { system, light, dark };

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);
std::optional<ThemeMode> themeModeFromName(const QString &name);

struct LocalPreferences {
    ThemeMode themeMode = ThemeMode::system;
    CaptureMode captureMode = CaptureMode::systemProxy;
    std::optional<ClientPreferences> preferences;

    bool operator==(const LocalPreferences &) const = default;
};

inline constexpr qint64 settingsFileLimitBytes = 3145728; // 3 MiB

// Compact UTF-8 JSON: theme_mode, capture_mode, preferences (null when absent), in that order.
QByteArray encodeSettings(const LocalPreferences &value);

// Reads the bytes of settings.json. Any defect, including an unknown capture mode
// ("未知流量接管模式: {value}") or a preferences object that breaks its schema, raises
// FormatError; members other than the three are ignored.
LocalPreferences decodeSettings(const QByteArray &bytes);

} // namespace brimlo
