/*
 * Builds the bootstrap JSON from the service profile and the per-request inputs. buildBootstrap
 * always fills the release and access sections. It adds the runtime section only when no
 * authorization link is pending and the installed client meets the published minimum. The release
 * section and the update check both call publishedRelease, so they agree on the same latest and
 * minimum versions. Traffic figures add the bytes carried since to the profile's own usage, and a
 * missing reset time falls back to the start of the next UTC month.
 */
#include "service/bootstrap_builder.h"
#include "protocol/json_text.h"

#include <QDateTime>
#include <QTimeZone>

namespace brimlo::runtime_service {

namespace {
// Midnight UTC on the first of the next month: a time in mid-December gives the first of January
// of the following year, because addMonths carries into the year.
QString defaultResetTime(std::int64_t nowMs) {
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs, QTimeZone::utc()).date();
    const QDate firstOfNextMonth = QDate(today.year(), today.month(), 1).addMonths(1);
    return QDateTime(firstOfNextMonth, QTime(0, 0), QTimeZone::utc()).toString(Qt::ISODate);
}

Json releaseJson(const ServiceProfile &profile, const BootstrapInputs &inputs) {
    const PublishedRelease release = publishedRelease(profile.release, inputs.installedVersion);
    // The profile's own notes win; otherwise the default text depends on whether the published
    // latest version is newer than the installed one.
    const QString notes = profile.release.releaseNotes.value_or(
        release.latest > inputs.installedVersion
            ? QStringLiteral("Brimlo %1 提升了连接稳定性，并修复了已知问题。").arg(release.latest.text)
            : QStringLiteral("Brimlo %1 是当前最新版本。").arg(release.latest.text));
    Json object = Json::object();
    object["platform"] = utf8(inputs.platform);
    object["latest_version"] = utf8(release.latest.text);
    object["minimum_version"] = utf8(release.minimum.text);
    object["download_url"] =
        utf8(profile.release.downloadUrl.value_or(QStringLiteral("https://brimlo.app/download/") + inputs.platform));
    object["release_notes"] = utf8(notes);
    return object;
}

Json runtimeJson(const ServiceProfile &profile, const BootstrapInputs &inputs) {
    Json entryNodes = Json::array();
    for (const auto &node : inputs.entryNodes) {
        Json entry = Json::object();
        entry["name"] = utf8(node.name);
        // An entry node without a measured round trip reports null rather than a number, and
        // tcp_rtt_tested tells whether a probe has finished for it.
        entry["tcp_rtt_ms"] = node.rtt.rttMs ? Json(*node.rtt.rttMs) : Json(nullptr);
        entry["tcp_rtt_tested"] = node.rtt.tested;
        entryNodes.push_back(std::move(entry));
    }
    Json hosts = Json::array();
    for (const auto &host : profile.hosts) {
        Json entry = Json::object();
        entry["name"] = utf8(host.name);
        entry["slug"] = utf8(host.slug);
        entry["online"] = host.online;
        entry["load_percent"] = host.loadPercent;
        hosts.push_back(std::move(entry));
    }
    Json tier = Json::object();
    tier["threshold_bytes"] = profile.traffic.thresholdBytes;
    tier["speed_bps"] = profile.traffic.speedBps;
    Json traffic = Json::object();
    traffic["uplink_bytes"] = profile.traffic.uplinkBytes + inputs.carriedUplinkBytes;
    traffic["downlink_bytes"] = profile.traffic.downlinkBytes + inputs.carriedDownlinkBytes;
    traffic["tier"] = std::move(tier);
    traffic["resets_at"] = utf8(profile.traffic.resetsAt.value_or(defaultResetTime(inputs.nowMs)));

    Json runtime = Json::object();
    runtime["entry_nodes"] = std::move(entryNodes);
    runtime["active_entry_node"] = utf8(inputs.activeEntryNode);
    runtime["hosts"] = std::move(hosts);
    runtime["traffic"] = std::move(traffic);
    return runtime;
}
} // namespace

PublishedRelease publishedRelease(const ReleaseProfile &release, const ClientVersion &installed) {
    // An explicit version pair is used only when both versions are set; with either one missing,
    // the update level decides.
    if (release.latestVersion && release.minimumVersion)
        return {*release.latestVersion, *release.minimumVersion};
    // With no next version, newer equals installed, so even Required publishes the installed
    // version as the minimum and isUpdateRequired stays false.
    const ClientVersion newer = installed.next().value_or(installed);
    switch (release.update) {
    case UpdateLevel::Current:
        return {installed, installed};
    case UpdateLevel::Optional:
        return {newer, installed};
    case UpdateLevel::Required:
        return {newer, newer};
    }
    // Reached only for a level outside the listed cases.
    return {installed, installed};
}

bool isUpdateRequired(const ReleaseProfile &release, const ClientVersion &installed) {
    return installed < publishedRelease(release, installed).minimum;
}

Json buildBootstrap(const ServiceProfile &profile, const BootstrapInputs &inputs) {
    Json bootstrap = Json::object();
    bootstrap["schema_version"] = 2;
    bootstrap["release"] = releaseJson(profile, inputs);
    Json access = Json::object();
    if (inputs.authorizationLink) {
        access["state"] = "required";
        access["retry_after_seconds"] = inputs.retryAfterSeconds;
        access["authorization_url"] = utf8(*inputs.authorizationLink);
    } else {
        access["state"] = "ready";
    }
    bootstrap["access"] = std::move(access);
    // Neither a device waiting for authorization nor a client that must update may see routes.
    if (!inputs.authorizationLink && !isUpdateRequired(profile.release, inputs.installedVersion))
        bootstrap["runtime"] = runtimeJson(profile, inputs);
    return bootstrap;
}

} // namespace brimlo::runtime_service
