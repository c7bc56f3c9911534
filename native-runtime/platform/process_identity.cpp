#include "platform/process_identity.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace brimlo::runtime_service {

namespace {

#ifndef _WIN32
QString currentBootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(64)).trimmed();
}

// Field 22 of /proc/<pid>/stat; the name in field 2 may hold spaces and parentheses, so
// counting starts after its last ')'.
qint64 startTicksOf(qint64 processId) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.read(4096);
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr qsizetype kStartTimeAfterName = 22 - 3;
    return fields.size() > kStartTimeAfterName ? fields.at(kStartTimeAfterName).toLongLong() : 0;
}
#endif

bool processIdAlive(qint64 processId) {
    if (processId <= 0)
        return false;
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(processId));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(processId), 0) == 0 || errno == EPERM;
#endif
}

} // namespace

ProcessIdentity currentProcessIdentity() {
    ProcessIdentity identity;
    identity.processId = QCoreApplication::applicationPid();
#ifndef _WIN32
    identity.bootId = currentBootId();
    identity.startTicks = startTicksOf(identity.processId);
#endif
    return identity;
}

bool isRunning(const ProcessIdentity &identity) {
    if (!processIdAlive(identity.processId))
        return false;
#ifndef _WIN32
    // Without its boot and start time a pid names nobody for sure: after a reboot it may be init.
    return !identity.bootId.isEmpty() && identity.bootId == currentBootId()
        && identity.startTicks == startTicksOf(identity.processId);
#else
    return true;
#endif
}

} // namespace brimlo::runtime_service
