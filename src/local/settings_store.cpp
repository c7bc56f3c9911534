/*
 * Keeps settings.json for one data directory, and queues every public call on m_queue so that
 * reads, checks and writes run one at a time. The first open fixes the directory and path. After
 * that, current() reads the file once into m_cache and serves later calls from memory, and updates
 * write the whole encoding atomically before replacing the cache. An unreadable file falls back to
 * the defaults and is left alone, while an oversized or undecodable one is removed.
 */
#include "local/settings_store.h"

#include "common/failures.h"
#include "platform/atomic_file.h"
#include "platform/platform_paths.h"

namespace brimlo {

SettingsStore::SettingsStore(FileSystem &fileSystem, QString platform)
    : m_fileSystem(fileSystem), m_platform(std::move(platform)) {}

QCoro::Task<LocalPreferences> SettingsStore::openSettings(QString dataDirectory, bool captureModeChangeable,
                                                          CaptureMode defaultCaptureMode) {
    return m_queue.run([this, dataDirectory, captureModeChangeable, defaultCaptureMode]() {
        return openOnQueue(dataDirectory, captureModeChangeable, defaultCaptureMode);
    });
}

QCoro::Task<LocalPreferences> SettingsStore::updateSettings(Transform transform) {
    return m_queue.run([this, transform]() { return updateOnQueue(transform); });
}

QCoro::Task<LocalPreferences> SettingsStore::storeThemeMode(ThemeMode mode) {
    // Each store helper only builds a transform, so all of them share the compare-and-write path
    // of updateOnQueue.
    return updateSettings([mode](const LocalPreferences &old) {
        LocalPreferences next = old;
        next.themeMode = mode;
        return next;
    });
}

QCoro::Task<LocalPreferences> SettingsStore::storePreferences(std::optional<ClientPreferences> preferences) {
    return updateSettings([preferences](const LocalPreferences &old) {
        LocalPreferences next = old;
        next.preferences = preferences;
        return next;
    });
}

QCoro::Task<LocalPreferences> SettingsStore::storeCaptureMode(CaptureMode mode) {
    // This goes through its own queued step rather than updateSettings, so the permission check
    // runs on the queue, after any pending openSettings has set the capture flags.
    return m_queue.run([this, mode]() { return storeCaptureModeOnQueue(mode); });
}

QCoro::Task<LocalPreferences> SettingsStore::openOnQueue(QString dataDirectory, bool captureModeChangeable,
                                                         CaptureMode defaultCaptureMode) {
    if (m_directory && *m_directory != dataDirectory)
        throw StateError(QStringLiteral("客户端设置目录在进程运行期间发生变化"));
    // Reopening with the same directory is allowed and only refreshes the capture flags; m_cache
    // is kept, so the file is not read again.
    m_directory = dataDirectory;
    m_path = joinPlatformPath(m_platform, dataDirectory, QStringLiteral("settings.json"));
    m_captureModeChangeable = captureModeChangeable;
    m_defaultCaptureMode = defaultCaptureMode;
    co_return current();
}

QCoro::Task<LocalPreferences> SettingsStore::updateOnQueue(Transform transform) {
    // current() throws StateError here when the store has not been opened.
    const LocalPreferences old = current();
    LocalPreferences next = transform(old);
    // An unchanged value skips the write, so a change that alters nothing never creates the file.
    if (next == old)
        co_return old;
    writeFile(encodeSettings(next));
    // The cache is replaced only after the write succeeds; a throw leaves both the file and
    // m_cache at the old value.
    m_cache = next;
    co_return next;
}

QCoro::Task<LocalPreferences> SettingsStore::storeCaptureModeOnQueue(CaptureMode mode) {
    requireOpened();
    // For example, with changeable false and default systemProxy, asking for systemProxy passes
    // and changes nothing, while any other mode throws.
    if (!m_captureModeChangeable && mode != m_defaultCaptureMode)
        throw StateError(QStringLiteral("当前平台不支持修改接管方式"));
    Transform replaceMode = [mode](const LocalPreferences &value) {
        LocalPreferences next = value;
        next.captureMode = mode;
        return next;
    };
    co_return co_await updateOnQueue(std::move(replaceMode));
}

LocalPreferences SettingsStore::defaults() const {
    LocalPreferences value;
    // Only the capture mode differs from a default-constructed LocalPreferences.
    value.captureMode = m_defaultCaptureMode;
    return value;
}

void SettingsStore::requireOpened() const {
    if (!m_path)
        throw StateError(QStringLiteral("客户端设置目录尚未初始化"));
}

LocalPreferences SettingsStore::current() {
    requireOpened();
    // Once the cache is filled, the file is not read again for the life of the store, even if it
    // changes on disk.
    if (!m_cache)
        m_cache = readFile();
    return *m_cache;
}

LocalPreferences SettingsStore::readFile() {
    removeStaleTemporaryFiles(m_fileSystem, *m_path);
    QByteArray bytes;
    try {
        if (!m_fileSystem.exists(*m_path))
            return defaults();
        // The size is checked before reading, so an oversized file is never loaded; it counts as
        // damaged and is deleted.
        if (m_fileSystem.fileSize(*m_path) > settingsFileLimitBytes) {
            deleteDamagedFile();
            return defaults();
        }
        bytes = m_fileSystem.readFile(*m_path, settingsFileLimitBytes);
    } catch (const FileSystemError &) {
        // Unreadable is not damaged: the file may be fine once the system lets us read it.
        return defaults();
    }
    LocalPreferences value;
    try {
        value = decodeSettings(bytes);
    } catch (const FormatError &) {
        deleteDamagedFile();
        return defaults();
    }
    // Where the mode cannot be changed, the default overrides whatever mode the file holds.
    if (!m_captureModeChangeable)
        value.captureMode = m_defaultCaptureMode;
    return value;
}

void SettingsStore::deleteDamagedFile() {
    try {
        m_fileSystem.removeFile(*m_path);
    } catch (const FileSystemError &) {
        // The defaults apply either way; the next change overwrites the file.
    }
}

void SettingsStore::writeFile(const QByteArray &bytes) {
    // An encoding over 3 MiB is refused before the disk is touched, matching the decode limit so
    // that anything written can be read back.
    if (bytes.size() > settingsFileLimitBytes)
        throw FormatError(QStringLiteral("客户端设置超过本地存储上限"));
    try {
        // The directory is created on every write, because it may not exist yet.
        m_fileSystem.createDirectories(*m_directory);
        writeFileAtomically(m_fileSystem, *m_path, bytes, FileAccess::ownerOnly);
    } catch (const FileSystemError &error) {
        throw StateError(QStringLiteral("无法保存客户端设置：") + error.message());
    }
}

} // namespace brimlo
