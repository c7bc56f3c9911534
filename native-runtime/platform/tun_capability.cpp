/*
 * Checks that /dev/net/tun exists, then reads the effective capability mask from
 * /proc/self/status.
 */
#include "platform/tun_capability.h"

#include <QFile>
#include <QFileInfo>

namespace brimlo::runtime_service {

namespace {
constexpr int kCapNetAdmin = 12;

bool holdsNetAdmin() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = status.read(qint64{64} * 1024).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("CapEff:"))
            continue;
        bool ok = false;
        // CapEff is hexadecimal and bit 12 is CAP_NET_ADMIN: a mask of 1000 passes, 0 fails. An
        // unopenable file or a missing CapEff line gives false.
        const quint64 effective = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (effective & (quint64(1) << kCapNetAdmin)) != 0;
    }
    return false;
}
} // namespace

bool hostAllowsTun() { return QFileInfo::exists(QStringLiteral("/dev/net/tun")) && holdsNetAdmin(); }

} // namespace brimlo::runtime_service
