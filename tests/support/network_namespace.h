#pragma once
// Tests that change the network (tun devices, routes, rules) run in a network namespace of their
// own, so nothing they do reaches the machine. Such tests need root and /dev/net/tun: without
// them they skip, except under CI (CI=true), which runs as root and must not skip them silently.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimlo::testing {

// Runs `ip` with the arguments; its standard output, or a null array when it fails.
inline QByteArray runIp(const QStringList &arguments) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    if (!ip.waitForFinished(10000) || ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0) {
        qWarning() << "ip" << arguments << "failed:" << ip.readAllStandardError();
        return {};
    }
    const QByteArray output = ip.readAllStandardOutput();
    return output.isNull() ? QByteArray("") : output;
}

// Moves the calling thread, and every thread and process it starts from now on, into a new
// network namespace with loopback up. The namespace ends with the process. Gives the reason
// when it cannot.
inline QString enterPrivateNetworkNamespace() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root");
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return QStringLiteral("needs /dev/net/tun");
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("cannot create a network namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (runIp({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}).isNull())
        return QStringLiteral("cannot bring loopback up in the new namespace");
    return {};
}

} // namespace brimlo::testing

// Fails under CI and skips elsewhere when `problem` (a reason) is not empty.
#define BRIMLO_REQUIRE_ENVIRONMENT(problem)                                                                            \
    do {                                                                                                               \
        const QString brimloProblem = (problem);                                                                       \
        if (!brimloProblem.isEmpty()) {                                                                                \
            if (qgetenv("CI") == "true")                                                                               \
                QFAIL(qPrintable(brimloProblem));                                                                      \
            QSKIP(qPrintable(brimloProblem));                                                                          \
        }                                                                                                              \
    } while (false)
