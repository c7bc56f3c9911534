/*
 * Joins paths and recognises absolute ones by the rules of a named platform, not of the build, so
 * one process can handle paths meant for another system.
 */
#include "platform/platform_paths.h"

#include "platform/platform_name.h"

#include <QRegularExpression>

namespace brimlo {

QString joinPlatformPath(const QString &platform, const QString &directory, const QString &fileName) {
    const QChar separator = platform == windowsPlatform() ? QLatin1Char('\\') : QLatin1Char('/');
    // No separator is collapsed: "/tmp/" and "a" give "/tmp//a".
    return directory + separator + fileName;
}

bool isAbsolutePlatformPath(const QString &platform, const QString &text) {
    if (platform != windowsPlatform())
        return text.startsWith(QLatin1Char('/'));
    static const QRegularExpression windowsAbsolute(QStringLiteral(
        R"(^(?:[A-Za-z]:[\\/]|\\\\[^\\/:*?"<>|\x00-\x1F]+[\\/][^\\/:*?"<>|\x00-\x1F]+(?:[\\/]|$)))"));
    return windowsAbsolute.match(text).hasMatch();
}

} // namespace brimlo
