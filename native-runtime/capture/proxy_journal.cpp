#include "capture/proxy_journal.h"

#include "capture/capture_errors.h"
#include "protocol/json_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace brimlo::runtime_service {

namespace {
constexpr qint64 kMaxJournalBytes = qint64(64) * 1024;

bool flushToDisk(QFile &file) {
    if (!file.flush())
        return false;
#ifndef _WIN32
    return ::fsync(file.handle()) == 0;
#else
    return true;
#endif
}
} // namespace

QString proxyJournalPath(const QString &cacheDirectory) {
    return QDir(cacheDirectory).filePath(QStringLiteral("system-proxy-journal.json"));
}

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
    document["process_id"] = journal.processId;
    document["saved"] = std::move(saved);
    const QByteArray bytes = QByteArray::fromStdString(document.dump()) + '\n';

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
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

std::optional<ProxyJournal> readProxyJournal(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!document.is_object() || !document.contains("backend") || !document.at("backend").is_string()
        || !document.contains("process_id") || !document.at("process_id").is_number_integer()
        || !document.contains("saved") || !document.at("saved").is_array())
        return std::nullopt;
    ProxyJournal journal;
    journal.backend = fromUtf8(document.at("backend").get<std::string>());
    journal.processId = document.at("process_id").get<qint64>();
    for (const Json &entry : document.at("saved")) {
        if (!entry.is_object() || !entry.contains("key") || !entry.at("key").is_string() || !entry.contains("value")
            || !(entry.at("value").is_string() || entry.at("value").is_null()))
            return std::nullopt;
        SavedSetting setting{fromUtf8(entry.at("key").get<std::string>()), std::nullopt};
        if (entry.at("value").is_string())
            setting.value = fromUtf8(entry.at("value").get<std::string>());
        journal.saved.push_back(std::move(setting));
    }
    return journal;
}

void removeProxyJournal(const QString &path) { QFile::remove(path); }

} // namespace brimlo::runtime_service
