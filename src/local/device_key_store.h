#pragma once
// The installation's secret device key: 32 random bytes in device.key, created once, guarded
// against a second client process by an exclusive lock on device.key.lock.

#include "common/secure_random.h"
#include "common/serial_queue.h"
#include "platform/file_system.h"
#include "platform/platform_name.h"

#include <QString>
#include <optional>

namespace brimlo {

inline constexpr int deviceKeyLength = 32;

class DeviceKeyStore {
public:
    explicit DeviceKeyStore(FileSystem &fileSystem = realFileSystem(), RandomSource &random = systemRandom(),
                            QString platform = currentPlatformName());

    // The key as unpadded base64url (43 characters), created first when missing. The first call
    // fixes the directory for the life of the store; the file is read anew on every call.
    // Fails with DeviceKeyError "本地设备密钥无效" (wrong size) or "无法读写本地设备密钥：…"
    // (file system, including a lock held by another process), or with a StateError on wrong use.
    QCoro::Task<QString> readDeviceKey(QString dataDirectory);

    // The key file's path, once a directory is fixed.
    const std::optional<QString> &keyPath() const { return m_keyPath; }

private:
    QCoro::Task<QString> readOnQueue(QString dataDirectory);
    QString readUnderLock();
    QString readOrCreate(const QString &dataDirectory, const QString &keyPath);

    FileSystem &m_fileSystem;
    RandomSource &m_random;
    QString m_platform;
    std::optional<QString> m_keyPath;
    QString m_dataDirectory;
    SerialQueue m_queue;
};

} // namespace brimlo
