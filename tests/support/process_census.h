#pragma once
// Which of the processes a test started are still there. A process counts as gone once the
// system has no entry for it any more, so a child that was never reaped still counts.

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace brimlo::testing {

inline bool processEntryExists(qint64 pid) { return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }

// The ids named by "pid <n>" lines among events.
inline QList<qint64> loggedProcessIds(const QStringList &events) {
    QList<qint64> ids;
    for (const QString &event : events)
        if (event.startsWith(QLatin1String("pid ")))
            ids.append(event.mid(4).toLongLong());
    return ids;
}

inline QList<qint64> survivors(const QList<qint64> &ids) {
    QList<qint64> left;
    for (const qint64 id : ids)
        if (processEntryExists(id))
            left.append(id);
    return left;
}

} // namespace brimlo::testing
