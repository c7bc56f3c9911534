/*
 * Rates the installed client against the bootstrap's release section. It checks the platform, both
 * version texts, the download link and the notes, then derives required, available or current from
 * the installed version. A client whose version or platform is still unset fails with StateError
 * before the bootstrap is read.
 */
#include "runtime/schemas/client_release_schema.h"

#include "common/failures.h"
#include "protocol/protocol_limits.h"
#include "protocol/web_url.h"
#include "runtime/schemas/schema_rules.h"
#include "runtime/schemas/value_rules.h"
#include "protocol/json_text.h"

namespace brimlo {

UpdateInfo parseUpdateInfo(const Json &bootstrap, const std::optional<ClientVersion> &installedVersion,
                           const QString &platform) {
    // This is a precondition on the client, not on the reply, so it raises StateError rather than
    // a schema failure.
    if (!installedVersion || platform.isEmpty())
        throw StateError(QStringLiteral("客户端安装包版本尚未初始化"));

    const Json &release = requireObject(memberOrNull(bootstrap, "release"), QStringLiteral("bootstrap.release"));
    requireFields(release, QStringLiteral("client release"),
                  {"platform", "latest_version", "minimum_version", "download_url", "release_notes"});

    const QString releasePlatform =
        requireNotBlankString(release["platform"], QStringLiteral("client release.platform"));
    if (!isKnownClientPlatform(releasePlatform))
        failSchema(QStringLiteral("client release.platform 无效"));

    const QString latestText =
        requireNotBlankString(release["latest_version"], QStringLiteral("client release.latest_version"));
    const QString minimumText =
        requireNotBlankString(release["minimum_version"], QStringLiteral("client release.minimum_version"));
    // The 11-code-point cap is checked before parsing, so an oversized text never reaches
    // parseClientVersion.
    if (codePointCount(latestText) > maxVersionTextLength || codePointCount(minimumText) > maxVersionTextLength)
        failSchema(QStringLiteral("client release 版本过长"));
    const ClientVersion latest = parseClientVersion(latestText);
    const ClientVersion minimum = parseClientVersion(minimumText);
    // A release whose floor sits above its newest version, e.g. minimum 2.0.0 with latest 1.9.0,
    // is refused.
    if (minimum > latest)
        failSchema(QStringLiteral("client release.minimum_version 高于 latest_version"));

    const QString downloadUrl =
        requireNotBlankString(release["download_url"], QStringLiteral("client release.download_url"));
    // This check comes before isSafeWebUrl so an overlong link gets its own "too long" message
    // instead of the generic one.
    if (codePointCount(downloadUrl) > maxDownloadUrlLength)
        failSchema(QStringLiteral("client release.download_url 过长"));
    if (!isSafeWebUrl(downloadUrl, maxDownloadUrlLength))
        failSchema(QStringLiteral("client release.download_url 无效"));

    const QString releaseNotes =
        requireNotBlankString(release["release_notes"], QStringLiteral("client release.release_notes"));
    if (codePointCount(releaseNotes) > maxReleaseNotesLength)
        failSchema(QStringLiteral("client release.release_notes 过长"));

    // The platform is compared only after every field is checked, so a malformed section is
    // reported as malformed even for another platform.
    if (releasePlatform != platform)
        failSchema(QStringLiteral("client release.platform 为 ") + releasePlatform + QStringLiteral("，当前平台为 ") +
                   platform);

    // With minimum 1.3.0 and latest 1.4.0, an installed 1.2.0 is required, 1.3.5 is available, and
    // 1.4.0 or above is current, as ordered by ClientVersion.
    const ClientVersion installed = parseClientVersion(installedVersion->text);
    UpdateInfo info;
    info.level = installed < minimum  ? ClientUpdateLevel::required
                 : installed < latest ? ClientUpdateLevel::available
                                      : ClientUpdateLevel::current;
    // The installed version is kept as parseClientVersion returns it, while the release's versions
    // are kept as written in the bootstrap.
    info.currentVersion = installed.text;
    info.latestVersion = latestText;
    info.minimumVersion = minimumText;
    info.releaseNotes = releaseNotes;
    info.downloadUrl = downloadUrl;
    return info;
}

} // namespace brimlo
