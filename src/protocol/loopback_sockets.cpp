/*
 * Turns the text of /proc/net/tcp into entries, reads the live table on Linux, and answers two
 * ownership questions against one table the caller reads once. loopbackPeerUid finds the peer's
 * own row for a connection. listenersOnPortBelongTo checks every listener on a port against the
 * socket inodes that a process's /proc/<pid>/fd links point to.
 */
#include "protocol/loopback_sockets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>
#include <set>

namespace brimlo {

namespace {

// The kernel's TCP_LISTEN value, as printed in the hexadecimal "st" column.
constexpr int kListenState = 0x0A;
// Caps the read of the table at 64 MiB.
constexpr qint64 kMaxTableBytes = qint64(64) * 1024 * 1024;

// "0100007F:1F90": the address as the kernel printed its network-order bytes read natively.
bool parseEndpoint(QByteArrayView field, quint32 &address, quint16 &port) {
    const qsizetype colon = field.indexOf(':');
    // Only the IPv4 form passes: 8 hex digits, a colon at index 8, then 4 hex digits, 13 bytes in
    // all.
    if (colon != 8 || field.size() != 13)
        return false;
    bool addressOk = false;
    bool portOk = false;
    const quint32 printed = QByteArray(field.first(8).data(), 8).toUInt(&addressOk, 16);
    const uint portValue = QByteArray(field.sliced(9).data(), 4).toUInt(&portOk, 16);
    if (!addressOk || !portOk)
        return false;
    uchar bytes[4];
    std::memcpy(bytes, &printed, sizeof bytes);
    address = qFromBigEndian<quint32>(bytes);
    port = quint16(portValue);
    return true;
}

std::optional<TcpSocketEntry> parseRow(const QByteArray &row) {
    // simplified() trims the leading padding and collapses runs of spaces, so a split on one space
    // yields the columns by index.
    const QList<QByteArray> fields = row.simplified().split(' ');
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (fields.size() < 10 || !fields[0].endsWith(':'))
        return std::nullopt;
    TcpSocketEntry entry;
    bool stateOk = false;
    bool uidOk = false;
    bool inodeOk = false;
    if (!parseEndpoint(fields[1], entry.localAddress, entry.localPort) ||
        !parseEndpoint(fields[2], entry.remoteAddress, entry.remotePort))
        return std::nullopt;
    // The state is hexadecimal, while the uid and inode columns are decimal.
    entry.state = fields[3].toInt(&stateOk, 16);
    entry.uid = fields[7].toUInt(&uidOk);
    entry.inode = fields[9].toULongLong(&inodeOk);
    if (!stateOk || !uidOk || !inodeOk)
        return std::nullopt;
    return entry;
}

std::set<quint64> socketInodesOf(qint64 pid) {
    std::set<quint64> inodes;
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList names = descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(name));
        // Only the last path element is tested, so "socket:[N]" is found whether the target comes
        // back bare or with a directory in front.
        const QString tail = QFileInfo(target).fileName();
        if (!tail.startsWith(QLatin1String("socket:[")) || !tail.endsWith(QLatin1Char(']')))
            continue;
        bool ok = false;
        // "socket:[" is 8 characters and "]" is 1, so "socket:[4242]" (13 characters) yields
        // mid(8, 4) = "4242".
        const quint64 inode = tail.mid(8, tail.size() - 9).toULongLong(&ok);
        if (ok)
            inodes.insert(inode);
    }
    return inodes;
}

} // namespace

std::vector<TcpSocketEntry> parseTcpSocketTable(QByteArrayView text) {
    std::vector<TcpSocketEntry> entries;
    const QList<QByteArray> rows = QByteArray(text.data(), text.size()).split('\n');
    // Index 0 is the column header. The empty row after the final line feed fails parseRow and is
    // dropped.
    for (qsizetype index = 1; index < rows.size(); ++index)
        if (auto entry = parseRow(rows[index]))
            entries.push_back(*entry);
    return entries;
}

std::vector<TcpSocketEntry> readTcpSocketTable() {
#ifdef Q_OS_LINUX
    // A proc file reports size 0; read to its end, with a cap.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return parseTcpSocketTable(table.read(kMaxTableBytes));
#else
    return {};
#endif
}

std::optional<uint> loopbackPeerUid(const std::vector<TcpSocketEntry> &table, quint32 peerAddress,
                                    quint16 peerPort, quint32 localAddress, quint16 localPort) {
    // From this side the connection is local:localPort to peer:peerPort. The peer's own row is the
    // mirror image: its local endpoint is ours, reversed. Listening rows and rows with inode 0 are
    // not taken.
    for (const TcpSocketEntry &entry : table)
        if (entry.localAddress == peerAddress && entry.localPort == peerPort &&
            entry.remoteAddress == localAddress && entry.remotePort == localPort && entry.state != kListenState &&
            entry.inode != 0)
            return entry.uid;
    return std::nullopt;
}

bool listenersOnPortBelongTo(const std::vector<TcpSocketEntry> &table, quint32 address, quint16 port, qint64 pid) {
    std::set<quint64> owned;
    bool ownedRead = false;
    bool found = false;
    for (const TcpSocketEntry &entry : table) {
        // A listener on the wildcard address 0 also holds the port, so it counts as well as one on
        // the exact address.
        if (entry.state != kListenState || entry.localPort != port ||
            (entry.localAddress != address && entry.localAddress != 0))
            continue;
        // The process's descriptors are scanned only once a matching listener turns up, and at
        // most once per call.
        if (!ownedRead) {
            owned = socketInodesOf(pid);
            ownedRead = true;
        }
        // One listener the process does not hold decides the answer at once. A port with no
        // listener at all ends with found still false.
        if (entry.inode == 0 || !owned.contains(entry.inode))
            return false;
        found = true;
    }
    return found;
}

} // namespace brimlo
