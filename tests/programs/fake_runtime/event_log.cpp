/*
 * Appends each event line, UTF-8 encoded, to the path stored by setEventLogPath, reopening the
 * file per event; an empty path turns logging off.
 */
#include "event_log.h"

#include <QFile>

namespace fake {

namespace {
QString &logPath() {
    static QString path;
    return path;
}
} // namespace

void setEventLogPath(const QString &path) { logPath() = path; }

void logEvent(const QString &line) {
    if (logPath().isEmpty())
        return;
    QFile file(logPath());
    if (file.open(QIODevice::Append | QIODevice::WriteOnly))
        file.write(line.toUtf8() + '\n');
}

} // namespace fake
