/*
 * Reads, points and restores KDE's proxy keys in the "Proxy Settings" group of kioslaverc by
 * running the kreadconfig and kwriteconfig tools through runTool, one process per key. read()
 * returns one entry per key, with an empty printout turned into none. pointAt() writes the values
 * from settingsFor() in their listed order and then sends a D-Bus signal. restore() writes the
 * saved values back in reverse key order and tries every key before reporting any failure.
 */
#include "capture/kde_proxy_backend.h"

#include "capture/capture_errors.h"
#include "capture/command_runner.h"

#include <QStandardPaths>

namespace brimlo::runtime_service {

namespace {

// The order matters: ProxyType is last here and in settingsFor(), so pointAt() switches to manual
// only after the addresses are written. restore() walks this list backwards, so it puts the mode
// back before the addresses.
const QStringList &kdeProxyKeys() {
    static const QStringList list{QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"),
                                  QStringLiteral("socksProxy"), QStringLiteral("NoProxyFor"),
                                  QStringLiteral("ProxyType")};
    return list;
}

QStringList groupArguments(const QString &key) {
    return {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
            QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key};
}

// Returns the first name that is found on PATH, or else the last name. For example, with no tool
// installed the result is kreadconfig5, and the later runTool call fails with captureFailed.
QString firstTool(const QStringList &names) {
    for (const QString &name : names) {
        if (!QStandardPaths::findExecutable(name).isEmpty())
            return name;
    }
    return names.last();
}

} // namespace

KdeProxyBackend::KdeProxyBackend()
    : m_reader(firstTool({QStringLiteral("kreadconfig6"), QStringLiteral("kreadconfig5")})),
      m_writer(firstTool({QStringLiteral("kwriteconfig6"), QStringLiteral("kwriteconfig5")})) {}

std::vector<SavedSetting> KdeProxyBackend::read() {
    std::vector<SavedSetting> saved;
    for (const QString &key : kdeProxyKeys()) {
        const auto value = runTool(m_reader, groupArguments(key));
        if (!value)
            throw captureFailed(m_reader + QLatin1Char(' ') + key);
        // kreadconfig prints nothing for a key that is not set.
        const QString text = value->endsWith(QLatin1Char('\n')) ? value->chopped(1) : *value;
        saved.push_back({key, text.isEmpty() ? std::nullopt : std::optional(text)});
    }
    return saved;
}

// Writing none deletes the key instead of storing an empty text, which matches how read() reports
// an absent key.
void KdeProxyBackend::write(const QString &key, const std::optional<QString> &value) {
    QStringList arguments = groupArguments(key);
    if (value)
        arguments << *value;
    else
        arguments << QStringLiteral("--delete");
    if (!runTool(m_writer, arguments))
        throw captureFailed(m_writer + QLatin1Char(' ') + key);
}

// The result of runTool is ignored here.
void KdeProxyBackend::announce() {
    // Without the signal running applications keep their old settings until restarted; a missing
    // bus is not worth failing for, the file is already right.
    runTool(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                                          QStringLiteral("/KIO/Scheduler"),
                                          QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"),
                                          QStringLiteral("string:")});
}

std::vector<SavedSetting> KdeProxyBackend::settingsFor(const LocalProxyPorts &ports) const {
    const QString http = QStringLiteral("http://127.0.0.1 %1").arg(ports.http);
    return {{QStringLiteral("httpProxy"), http},
            {QStringLiteral("httpsProxy"), http},
            {QStringLiteral("socksProxy"), QStringLiteral("socks://127.0.0.1 %1").arg(ports.socks)},
            {QStringLiteral("NoProxyFor"), QStringLiteral("localhost,127.0.0.0/8,::1")},
            {QStringLiteral("ProxyType"), QStringLiteral("1")}}; // manual, written last
}

void KdeProxyBackend::pointAt(const LocalProxyPorts &ports) {
    for (const SavedSetting &setting : settingsFor(ports))
        write(setting.key, setting.value);
    announce();
}

// Saved keys that are not in kdeProxyKeys() are skipped. A key that appears twice in saved is
// written twice, and the later entry wins. Each failed write is caught so the remaining keys are
// still tried. announce() runs even after failures, and a single captureFailed is thrown at the
// end.
void KdeProxyBackend::restore(const std::vector<SavedSetting> &saved) {
    bool failed = false;
    for (auto key = kdeProxyKeys().crbegin(); key != kdeProxyKeys().crend(); ++key) {
        for (const SavedSetting &setting : saved) {
            if (setting.key != *key)
                continue;
            try {
                write(*key, setting.value);
            } catch (const CommandError &) {
                failed = true;
            }
        }
    }
    announce();
    if (failed)
        throw captureFailed(m_writer);
}

} // namespace brimlo::runtime_service
