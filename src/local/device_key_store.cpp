/*
 * Reads the device key from device.key under the data directory, creating it from random bytes on
 * first use. Each read runs on a serial queue, and the file work happens under an exclusive lock
 * on a .lock file beside the key, so readers agree on one key. The key is returned as unpadded
 * base64url text.
 */
#include "local/device_key_store.h"

#include "common/failures.h"
#include "platform/atomic_file.h"
#include "platform/platform_paths.h"

namespace brimlo {

DeviceKeyStore::DeviceKeyStore(FileSystem &fileSystem, RandomSource &random, QString platform)
    : m_fileSystem(fileSystem), m_random(random), m_platform(std::move(platform)) {}

QCoro::Task<QString> DeviceKeyStore::readDeviceKey(QString dataDirectory) {
    return m_queue.run([this, dataDirectory]() { return readOnQueue(dataDirectory); });
}

QCoro::Task<QString> DeviceKeyStore::readOnQueue(QString dataDirectory) {
    // An empty directory reuses the path remembered from an earlier call; once set, the path may
    // not change for the life of the store.
    if (!dataDirectory.isEmpty()) {
        const QString path = joinPlatformPath(m_platform, dataDirectory, QStringLiteral("device.key"));
        if (m_keyPath && *m_keyPath != path)
            throw StateError(QStringLiteral("本地设备密钥目录在进程运行期间发生变化"));
        m_keyPath = path;
        m_dataDirectory = dataDirectory;
    }
    if (!m_keyPath)
        throw StateError(QStringLiteral("本地设备密钥目录尚未初始化"));
    co_return readUnderLock();
}

QString DeviceKeyStore::readUnderLock() {
    try {
        return readOrCreate(m_dataDirectory, *m_keyPath);
    } catch (const FileSystemError &error) {
        throw DeviceKeyError(QStringLiteral("无法读写本地设备密钥：") + error.message());
    }
}

QString DeviceKeyStore::readOrCreate(const QString &dataDirectory, const QString &keyPath) {
    // The directory must exist before the lock file can be created in it.
    m_fileSystem.createDirectories(dataDirectory);
    // Held until this function returns, whatever happens: closing the lock file releases it.
    const std::unique_ptr<FileLock> lock = m_fileSystem.lockExclusive(keyPath + QStringLiteral(".lock"));
    removeStaleTemporaryFiles(m_fileSystem, keyPath);
    // A new key is written atomically with owner-only access, then read back and checked like an
    // existing one.
    if (!m_fileSystem.exists(keyPath))
        writeFileAtomically(m_fileSystem, keyPath, m_random.bytes(deviceKeyLength), FileAccess::ownerOnly);
    const QByteArray key = m_fileSystem.readFile(keyPath, deviceKeyLength);
    if (key.size() != deviceKeyLength)
        throw DeviceKeyError(QStringLiteral("本地设备密钥无效"));
    return QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace brimlo
