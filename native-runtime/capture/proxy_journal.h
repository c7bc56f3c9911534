#pragma once
// The journal of a system proxy capture: the settings as they were before the first change, and
// the process that made it. Written atomically before anything is changed and removed once the
// settings are back, so a runtime that crashed in between leaves it for the next one to restore.

#include "capture/proxy_settings_backend.h"
#include "platform/process_identity.h"

#include <QString>
#include <variant>

namespace brimlo::runtime_service {

struct ProxyJournal {
    QString backend;
    ProcessIdentity writer;
    std::vector<SavedSetting> saved;
};

// A journal file that is there but must not be believed: the reason, for the log.
struct RefusedProxyJournal {
    QString reason;
};

// Nothing there, a journal, or one refused.
using ProxyJournalRead = std::variant<std::monostate, ProxyJournal, RefusedProxyJournal>;

QString proxyJournalPath(const QString &cacheDirectory);
// Throws CommandError (system proxy change failed) when it cannot be written. The folder is
// made private to the user.
void writeProxyJournal(const QString &path, const ProxyJournal &journal);
// Another local user could plant a journal that points the desktop anywhere, or a FIFO that
// blocks the reader: only a regular file of this user's, in a folder nobody else can write,
// opened without following links or blocking, with well-formed values, is believed.
ProxyJournalRead readProxyJournal(const QString &path);
void removeProxyJournal(const QString &path);

} // namespace brimlo::runtime_service
