/*
 * Checks the platform and the machine identifier's shape, then hashes both into a UUID-shaped
 * client id, so the id is stable for a machine but does not contain its identifier.
 */
#include "local/client_id.h"

#include "common/failures.h"
#include "platform/platform_name.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace brimlo {

namespace {

// Expects canonical lower-case text; deriveClientId trims and lower-cases first, so upper-case
// input still passes.
bool isValidIdentifier(const QString &platform, const QString &identifier) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    static const QRegularExpression androidId(QStringLiteral("^[0-9a-f]{16}$"));
    if (platform == androidPlatform()) {
        // The emulator's all-zero id and the id shared by a batch of early devices say nothing.
        return androidId.match(identifier).hasMatch() && identifier != QLatin1String("0000000000000000")
            && identifier != QLatin1String("9774d56d682e549c");
    }
    return uuid.match(identifier).hasMatch();
}

} // namespace

QString deriveClientId(const QString &platform, const QString &machineIdentifier) {
    if (platform != androidPlatform() && !isDesktopPlatform(platform))
        throw InvalidArgumentError(QStringLiteral("platform"), QStringLiteral("不支持的平台"), platform);
    // Normalizing before both validation and hashing makes " ABC…" and "abc…" give the same id.
    const QString identifier = machineIdentifier.trimmed().toLower();
    if (!isValidIdentifier(platform, identifier))
        throw InvalidArgumentError(QStringLiteral("machineIdentifier"), QStringLiteral("设备标识无效"),
                                   machineIdentifier);

    QByteArray input = QByteArrayLiteral("com.brimlo.client/client-id");
    // The NUL bytes keep the fields apart, so moving characters between platform and identifier
    // changes the hash input.
    input.append('\0');
    input.append(platform.toUtf8());
    input.append('\0');
    input.append(identifier.toUtf8());
    // Only the first 16 of the 32 digest bytes are kept.
    QByteArray bytes = QCryptographicHash::hash(input, QCryptographicHash::Sha256).left(16);
    // The version nibble becomes 8, e.g. 0x3c gives 0x8c; the top two bits of byte 8 become 10,
    // e.g. 0xf5 gives 0xb5.
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x80);
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80);

    // 16 bytes give 32 hex digits, grouped 8-4-4-4-12.
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

} // namespace brimlo
