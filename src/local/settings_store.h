#pragma once
// settings.json in the client's data directory: read once per process, damaged files replaced
// by the defaults, every change written atomically, one operation at a time.

#include "common/serial_queue.h"
#include "local/local_preferences.h"
#include "platform/file_system.h"
#include "platform/platform_name.h"

#include <functional>
#include <optional>

namespace brimlo {

class SettingsStore {
public:
    using Transform = std::function<LocalPreferences(const LocalPreferences &)>;

    explicit SettingsStore(FileSystem &fileSystem = realFileSystem(), QString platform = currentPlatformName());

    // Fixes the directory (for the life of the store) and gives the stored value, read from the
    // file unless cached. Another directory later fails with "客户端设置目录在进程运行期间发生变化".
    QCoro::Task<LocalPreferences> openSettings(QString dataDirectory, bool captureModeChangeable,
                                               CaptureMode defaultCaptureMode);

    // Applies transform to the current value and writes the result when it differs. A failed write
    // raises StateError "无法保存客户端设置：…" and keeps the previous value; an encoding over the
    // limit raises FormatError "客户端设置超过本地存储上限". Before openSettings every operation
    // fails with "客户端设置目录尚未初始化".
    QCoro::Task<LocalPreferences> updateSettings(Transform transform);
    QCoro::Task<LocalPreferences> storeThemeMode(ThemeMode mode);
    QCoro::Task<LocalPreferences> storePreferences(std::optional<ClientPreferences> preferences);
    // Refused with "当前平台不支持修改接管方式" unless changeable here or equal to the default.
    QCoro::Task<LocalPreferences> storeCaptureMode(CaptureMode mode);

    const std::optional<QString> &settingsPath() const { return m_path; }

private:
    QCoro::Task<LocalPreferences> openOnQueue(QString dataDirectory, bool captureModeChangeable,
                                              CaptureMode defaultCaptureMode);
    QCoro::Task<LocalPreferences> updateOnQueue(Transform transform);
    QCoro::Task<LocalPreferences> storeCaptureModeOnQueue(CaptureMode mode);

    void requireOpened() const;
    LocalPreferences defaults() const;
    LocalPreferences current();
    LocalPreferences readFile();
    void deleteDamagedFile();
    void writeFile(const QByteArray &bytes);

    FileSystem &m_fileSystem;
    QString m_platform;
    std::optional<QString> m_directory;
    std::optional<QString> m_path;
    bool m_captureModeChangeable = true;
    CaptureMode m_defaultCaptureMode = CaptureMode::systemProxy;
    std::optional<LocalPreferences> m_cache;
    SerialQueue m_queue;
};

} // namespace brimlo
