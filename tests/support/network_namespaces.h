#pragma once
// Network namespaces for tests that need more than one host: made with `ip` (root only), named
// after the test process so parallel tests never meet, and deleted with everything in them when
// the set is destroyed. Traffic between them never leaves the machine. A run that died before
// deleting its own (a crash, a time-out's kill) has them deleted by the next set of the same prefix.
//
// NamespaceScope moves the calling thread into one of them until it ends: sockets made meanwhile
// belong to that namespace for good, and threads started meanwhile live there. socketIn makes a
// plain blocking socket in one of them, for a client that speaks a protocol by hand.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace brimlo::testing {

class NetworkNamespaces {
public:
    explicit NetworkNamespaces(const QString &prefix)
        : m_prefix(QStringLiteral("%1-%2-").arg(prefix).arg(QCoreApplication::applicationPid())) {
        removeLeftovers(prefix);
    }
    ~NetworkNamespaces() {
        for (const QString &name : m_made)
            run({QStringLiteral("netns"), QStringLiteral("del"), name});
    }
    NetworkNamespaces(const NetworkNamespaces &) = delete;
    NetworkNamespaces &operator=(const NetworkNamespaces &) = delete;

    // The full name of namespace `name`.
    QString name(const QString &name) const { return m_prefix + name; }

    // A namespace with its loopback up.
    bool add(const QString &shortName) {
        const QString full = name(shortName);
        if (!run({QStringLiteral("netns"), QStringLiteral("add"), full}))
            return false;
        m_made << full;
        return in(shortName, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    }

    // A veth pair between two namespaces, both ends up, each end with its address ("10.0.0.1/24";
    // empty: none).
    bool link(const QString &a, const QString &aEnd, const QString &aAddress, const QString &b, const QString &bEnd,
              const QString &bAddress) {
        return run({QStringLiteral("link"), QStringLiteral("add"), aEnd, QStringLiteral("netns"), name(a),
                    QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                    bEnd, QStringLiteral("netns"), name(b)})
            && up(a, aEnd, aAddress) && up(b, bEnd, bAddress);
    }

    // `ip -n <namespace> arguments...`
    bool in(const QString &shortName, const QStringList &arguments) {
        return run(QStringList{QStringLiteral("-n"), name(shortName)} + arguments);
    }

    bool up(const QString &shortName, const QString &device, const QString &address) {
        if (!address.isEmpty()
            && !in(shortName, {QStringLiteral("addr"), QStringLiteral("add"), address, QStringLiteral("dev"), device}))
            return false;
        return in(shortName, {QStringLiteral("link"), QStringLiteral("set"), device, QStringLiteral("up")});
    }

private:
    // "<prefix>-<pid>-<name>" of a process that is gone, with the resolv.conf folder a test
    // may have put beside it.
    static void removeLeftovers(const QString &prefix) {
        static const QRegularExpression made(QStringLiteral("^(.+)-(\\d+)-[^-]+$"));
        const QStringList names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QRegularExpressionMatch match = made.match(name);
            if (!match.hasMatch() || match.captured(1) != prefix
                || QFileInfo::exists(QStringLiteral("/proc/") + match.captured(2)))
                continue;
            run({QStringLiteral("netns"), QStringLiteral("del"), name});
            QDir(QStringLiteral("/etc/netns/") + name).removeRecursively();
        }
    }

    static bool run(const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString m_prefix;
    QStringList m_made;
};

class NamespaceScope {
public:
    explicit NamespaceScope(const QString &fullName) {
        m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const QByteArray path = QByteArrayLiteral("/run/netns/") + fullName.toLocal8Bit();
        const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        m_entered = m_previous >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
    }
    ~NamespaceScope() {
        if (m_entered)
            ::setns(m_previous, CLONE_NEWNET);
        if (m_previous >= 0)
            ::close(m_previous);
    }
    NamespaceScope(const NamespaceScope &) = delete;
    NamespaceScope &operator=(const NamespaceScope &) = delete;

    bool entered() const { return m_entered; }

private:
    int m_previous = -1;
    bool m_entered = false;
};

inline sockaddr_in ipv4Endpoint(const char *address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &result.sin_addr);
    return result;
}

// A blocking IPv4 socket in namespace `fullName` (empty: where the thread is), whose reads give
// up after 10 s instead of hanging a test.
inline int socketIn(const QString &fullName, int type) {
    std::optional<NamespaceScope> scope;
    if (!fullName.isEmpty())
        scope.emplace(fullName);
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    timeval guard{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
    return fd;
}

} // namespace brimlo::testing

// Namespaces that cannot be made skip the test, except in CI, where they must exist.
#define BRIMLO_REQUIRE_NAMESPACES(ready)                                                                    \
    do {                                                                                                    \
        if (!(ready)) {                                                                                     \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                        \
                QFAIL("network namespaces could not be made, and CI needs them");                           \
            QSKIP("network namespaces are not permitted here");                                             \
        }                                                                                                   \
    } while (false)
