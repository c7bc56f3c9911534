/*
 * Reports resident memory as the second field of /proc/self/statm, a page count, times the system
 * page size.
 */
#include "platform/process_metrics.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace brimlo::runtime_service {

std::int64_t residentMemoryBytes() {
    // statm: size resident shared text lib data dt, in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const qint64 pages = fields.at(1).toLongLong(&ok);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // A failed parse, a negative count or an unknown page size gives 0; for example, 2500 pages of
    // 4096 bytes give 10240000.
    if (!ok || pages < 0 || pageSize <= 0)
        return 0;
    return pages * pageSize;
}

} // namespace brimlo::runtime_service
