/*
 * Saves, sets and restores the GNOME system proxy through the gsettings tool, over a fixed list of
 * eight schema-key pairs. read records each current value under "schema key". settingsFor builds
 * the same keys with values pointing at the local ports, and pointAt writes them in list order.
 * restore writes saved values back in reverse order. Any failing gsettings call raises a capture
 * error.
 */
#include "capture/gnome_proxy_backend.h"

#include "capture/command_runner.h"
#include "capture/capture_errors.h"

#include <utility>

namespace brimlo::runtime_service {

namespace {

// "schema key", in the order they are changed (the mode last, so nothing points half-way).
const std::vector<std::pair<QString, QString>> &gnomeProxyKeys() {
    static const std::vector<std::pair<QString, QString>> list{
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")},
        {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port")},
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")},
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
    };
    return list;
}

QString joined(const std::pair<QString, QString> &key) { return key.first + QLatin1Char(' ') + key.second; }

void set(const std::pair<QString, QString> &key, const QString &value) {
    // A failure throws at once, so keys written before it keep their new values and the keys after
    // it keep their old ones.
    if (!runTool(QStringLiteral("gsettings"), {QStringLiteral("set"), key.first, key.second, value}))
        throw captureFailed(QStringLiteral("gsettings set ") + joined(key));
}

} // namespace

std::vector<SavedSetting> GnomeProxyBackend::read() {
    std::vector<SavedSetting> saved;
    for (const auto &key : gnomeProxyKeys()) {
        const auto value = runTool(QStringLiteral("gsettings"), {QStringLiteral("get"), key.first, key.second});
        if (!value)
            throw captureFailed(QStringLiteral("gsettings get ") + joined(key));
        // Values are kept in the text form gsettings prints, such as quoted strings, so restore
        // can hand them back to gsettings set unchanged.
        saved.push_back({joined(key), value->trimmed()});
    }
    return saved;
}

std::vector<SavedSetting> GnomeProxyBackend::settingsFor(const LocalProxyPorts &ports) const {
    const QString host = QStringLiteral("'127.0.0.1'");
    // The order matches gnomeProxyKeys index for index, and HTTPS reuses the HTTP port. With http
    // 8080 and socks 1080, the socks port gets "1080". Hosts carry quotes because gsettings reads
    // them as string values.
    const std::vector<QString> values{host,
                                      QString::number(ports.http),
                                      host,
                                      QString::number(ports.http),
                                      host,
                                      QString::number(ports.socks),
                                      QStringLiteral("['localhost', '127.0.0.0/8', '::1']"),
                                      QStringLiteral("'manual'")};
    std::vector<SavedSetting> settings;
    for (std::size_t index = 0; index < gnomeProxyKeys().size(); ++index)
        settings.push_back({joined(gnomeProxyKeys()[index]), values[index]});
    return settings;
}

void GnomeProxyBackend::pointAt(const LocalProxyPorts &ports) {
    const std::vector<SavedSetting> settings = settingsFor(ports);
    for (std::size_t index = 0; index < gnomeProxyKeys().size(); ++index)
        set(gnomeProxyKeys()[index], *settings[index].value);
}

void GnomeProxyBackend::restore(const std::vector<SavedSetting> &saved) {
    // The mode goes back first, so the desktop stops using our proxies before anything else moves.
    bool failed = false;
    for (auto key = gnomeProxyKeys().rbegin(); key != gnomeProxyKeys().rend(); ++key) {
        for (const SavedSetting &setting : saved) {
            // Keys that are absent from saved, or saved without a value, are left untouched; a
            // duplicate entry is written again.
            if (setting.key != joined(*key) || !setting.value)
                continue;
            // Unlike set, a failure does not stop the loop: every remaining key is still tried,
            // and one error is thrown at the end.
            failed = !runTool(QStringLiteral("gsettings"), {QStringLiteral("set"), key->first, key->second, *setting.value})
                || failed;
        }
    }
    if (failed)
        throw captureFailed(QStringLiteral("gsettings set"));
}

} // namespace brimlo::runtime_service
