/*
 * Keeps the proxy settings from before a capture, together with the backend name and the writer's
 * process identity, as one JSON object on disk. Writing goes through a private temporary file that
 * is flushed, synced and then renamed over the journal. Reading first checks the file's owner,
 * type, size and folder, then parses and validates every field. readProxyJournal returns a variant
 * with three cases: nothing there, a journal, or a refusal with a reason for the log.
 */
#include "capture/proxy_journal.h"

#include "capture/capture_errors.h"
#include "protocol/json_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brimlo::runtime_service {

namespace {
// A file larger than 64 KiB is refused before any of it is read. Keys, the backend name and the
// boot id may hold at most 256 characters, and values at most 4096.
constexpr qint64 kMaxJournalBytes = qint64(64) * 1024;
constexpr qsizetype kMaxKeyLength = 256;
constexpr qsizetype kMaxValueLength = 4096;

// flush() only moves Qt's buffer to the operating system. fsync makes the bytes durable before the
// rename, so a crash cannot leave a renamed journal that is empty. On Windows only the flush is
// done.
bool flushToDisk(QFile &file) {
    if (!file.flush())
        return false;
#ifndef _WIN32
    return ::fsync(file.handle()) == 0;
#else
    return true;
#endif
}

// Values go back to the desktop as single arguments: nothing that could end a line or a field.
bool plainText(const QString &text, qsizetype maxLength) {
    // Qt's Other_Control category covers line feed, carriage return, tab and NUL. An empty text
    // passes.
    if (text.size() > maxLength)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

#ifndef _WIN32
// A folder that cannot be stat'ed counts as no journal. The folder must belong to the effective
// user and must not be writable by group or others. O_NOFOLLOW makes the open fail with ELOOP on a
// symbolic link, and O_NONBLOCK keeps a FIFO from blocking the open. ENOENT means no journal at
// all.
std::variant<QByteArray, RefusedProxyJournal, std::monostate> readOwnFile(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat folder {};
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::stat(folderPath.constData(), &folder) != 0)
        return std::monostate{};
    if (folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return RefusedProxyJournal{QStringLiteral("its folder can be written by others")};
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::monostate{};
        return RefusedProxyJournal{errno == ELOOP ? QStringLiteral("a symbolic link")
                                                  : QStringLiteral("cannot be opened")};
    }
    struct stat file {};
    std::variant<QByteArray, RefusedProxyJournal, std::monostate> result = QByteArray();
    // The checks use fstat on the descriptor that was opened, so they apply to the very file that
    // is read, not to whatever the path names later.
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode))
        result = RefusedProxyJournal{QStringLiteral("not a regular file")};
    else if (file.st_uid != ::geteuid())
        result = RefusedProxyJournal{QStringLiteral("owned by another user")};
    else if (file.st_size > kMaxJournalBytes)
        result = RefusedProxyJournal{QStringLiteral("too large")};
    else {
        // Reads up to st_size bytes, retrying after EINTR and stopping at end of file or on an
        // error. For example, if st_size is 300 and the reads return 200 and then 0, the 200 bytes
        // are kept and are usually refused later as "not a journal".
        QByteArray bytes(qsizetype(file.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        bytes.truncate(done);
        result = std::move(bytes);
    }
    ::close(fd);
    return result;
}
#else
// On Windows only existence, openability and size are checked.
std::variant<QByteArray, RefusedProxyJournal, std::monostate> readOwnFile(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return std::monostate{};
    if (!file.open(QIODevice::ReadOnly))
        return RefusedProxyJournal{QStringLiteral("cannot be opened")};
    if (file.size() > kMaxJournalBytes)
        return RefusedProxyJournal{QStringLiteral("too large")};
    return file.readAll();
}
#endif

// The parse runs with exceptions turned off, so bad JSON yields a value that is not an object and
// is refused as malformed.
ProxyJournalRead parseJournal(const QByteArray &bytes) {
    const RefusedProxyJournal malformed{QStringLiteral("not a journal")};
    const Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!document.is_object() || !document.contains("backend") || !document.at("backend").is_string()
        || !document.contains("process_id") || !document.at("process_id").is_number_integer()
        || !document.contains("saved") || !document.at("saved").is_array())
        return malformed;
    ProxyJournal journal;
    journal.backend = fromUtf8(document.at("backend").get<std::string>());
    journal.writer.processId = document.at("process_id").get<qint64>();
    // Journals of earlier versions have no boot id: their writer counts as gone.
    if (document.contains("boot_id")) {
        if (!document.at("boot_id").is_string() || !document.contains("start_ticks")
            || !document.at("start_ticks").is_number_integer())
            return malformed;
        journal.writer.bootId = fromUtf8(document.at("boot_id").get<std::string>());
        journal.writer.startTicks = document.at("start_ticks").get<qint64>();
    }
    if (!plainText(journal.backend, kMaxKeyLength) || !plainText(journal.writer.bootId, kMaxKeyLength))
        return malformed;
    // A single bad entry refuses the whole journal, so a partial list is never restored.
    // Structural faults give "not a journal", while disallowed text gives a reason of its own.
    for (const Json &entry : document.at("saved")) {
        if (!entry.is_object() || !entry.contains("key") || !entry.at("key").is_string() || !entry.contains("value")
            || !(entry.at("value").is_string() || entry.at("value").is_null()))
            return malformed;
        SavedSetting setting{fromUtf8(entry.at("key").get<std::string>()), std::nullopt};
        if (entry.at("value").is_string())
            setting.value = fromUtf8(entry.at("value").get<std::string>());
        if (!plainText(setting.key, kMaxKeyLength) || (setting.value && !plainText(*setting.value, kMaxValueLength)))
            return RefusedProxyJournal{QStringLiteral("a value that no desktop setting takes")};
        journal.saved.push_back(std::move(setting));
    }
    return journal;
}
} // namespace

QString proxyJournalPath(const QString &cacheDirectory) {
    return QDir(cacheDirectory).filePath(QStringLiteral("system-proxy-journal.json"));
}

// Always writes boot_id and start_ticks. The folder is made owner-only (rwx), which passes
// readOwnFile's folder check. The temporary name includes the process id, so two runtimes never
// share a temporary file. The file is made owner read/write before any content goes in, and
// std::filesystem::rename replaces an existing journal. On failure the temporary file is removed,
// captureFailed is thrown, and the journal already at the path is left as it was.
void writeProxyJournal(const QString &path, const ProxyJournal &journal) {
    Json saved = Json::array();
    for (const SavedSetting &setting : journal.saved) {
        Json entry = Json::object();
        entry["key"] = utf8(setting.key);
        entry["value"] = setting.value ? Json(utf8(*setting.value)) : Json(nullptr);
        saved.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["backend"] = utf8(journal.backend);
    document["process_id"] = journal.writer.processId;
    document["boot_id"] = utf8(journal.writer.bootId);
    document["start_ticks"] = journal.writer.startTicks;
    document["saved"] = std::move(saved);
    const QByteArray bytes = QByteArray::fromStdString(document.dump()) + '\n';

    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw captureFailed(QStringLiteral("journal directory"));
    const QString temporary = path + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid())
        + QStringLiteral(".tmp");
    QFile file(temporary);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.write(bytes) == bytes.size()
        && flushToDisk(file);
    file.close();
    if (written) {
        std::error_code error;
        std::filesystem::rename(temporary.toStdString(), path.toStdString(), error);
        written = !error;
    }
    if (!written) {
        QFile::remove(temporary);
        throw captureFailed(QStringLiteral("journal"));
    }
}

// Passes a refusal or an absent file straight through and parses only the bytes that were read.
ProxyJournalRead readProxyJournal(const QString &path) {
    auto read = readOwnFile(path);
    if (auto *refused = std::get_if<RefusedProxyJournal>(&read))
        return *refused;
    if (std::holds_alternative<std::monostate>(read))
        return std::monostate{};
    return parseJournal(std::get<QByteArray>(read));
}

// The result is ignored, so removing a missing file is not an error.
void removeProxyJournal(const QString &path) { QFile::remove(path); }

} // namespace brimlo::runtime_service
