/*
 * Reads per-process figures from the Linux /proc files: start time and CPU time come from stat,
 * and resident memory from status. childProcesses walks every numeric /proc entry and keeps those
 * whose parent is pid.
 */
#include "process_clock.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <ctime>
#include <unistd.h>

namespace brimlo::bench {

namespace {

// The fields of /proc/<pid>/stat after the command name; field 3 (state) is index 0.
QStringList statFields(int pid) {
    QFile file(pid == 0 ? QStringLiteral("/proc/self/stat") : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLatin1(file.readAll());
    // The command name sits in parentheses and may itself hold spaces or ')', so the last ')'
    // marks its end. Skipping it and the space after it leaves the state field first.
    const qsizetype close = text.lastIndexOf(u')');
    return close < 0 ? QStringList() : text.mid(close + 2).split(u' ');
}

double ticksToMs(double ticks) { return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK)); }

} // namespace

double sinceProcessStart() {
    const QStringList fields = statFields(0);
    const double startTicks = fields.value(19).toDouble(); // field 22: starttime
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    // starttime counts clock ticks since boot, so subtracting it from CLOCK_BOOTTIME gives this
    // process's age; a missing field reads as 0 ticks.
    return boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6 - ticksToMs(startTicks);
}

long residentKiB(int pid) {
    QFile file(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

double cpuMilliseconds(int pid) {
    const QStringList fields = statFields(pid);
    // utime and stime are fields 14 and 15, so at least 13 fields after the name are needed.
    if (fields.size() < 13)
        return -1;
    return ticksToMs(fields.value(11).toDouble() + fields.value(12).toDouble()); // utime, stime
}

QList<int> childProcesses(int pid) {
    QList<int> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int candidate = entry.toInt(&numeric);
        // Index 1 is field 4, the parent pid. Only direct children match, and an unreadable entry
        // gives 0.
        if (numeric && statFields(candidate).value(1).toInt() == pid)
            children.append(candidate);
    }
    return children;
}

} // namespace brimlo::bench
