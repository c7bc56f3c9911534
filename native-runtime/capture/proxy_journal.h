#pragma once
// The journal of a system proxy capture: the settings as they were before the first change, and
// the process that made it. Written atomically before anything is changed and removed once the
// settings are back, so a runtime that crashed in between leaves it for the next one to restore.

#include "capture/proxy_settings_backend.h"

#include <QString>
#include <optional>

namespace brimlo::runtime_service {

struct ProxyJournal {
    QString backend;
    qint64 processId = 0;
    std::vector<SavedSetting> saved;
};

QString proxyJournalPath(const QString &cacheDirectory);
// Throws CommandError (system proxy change failed) when it cannot be written.
void writeProxyJournal(const QString &path, const ProxyJournal &journal);
// None when there is no journal or it cannot be read as one.
std::optional<ProxyJournal> readProxyJournal(const QString &path);
void removeProxyJournal(const QString &path);

} // namespace brimlo::runtime_service
