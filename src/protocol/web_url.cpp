/*
 * Decides whether a link may open in the browser. The text is parsed strictly with QUrl and
 * measured in code points. The authority is then pulled from the written text, and links with no
 * host, with user information, or with a port out of range are refused. https passes anywhere.
 * http passes only when the written host is localhost, ::1 or 127.x.y.z.
 */
#include "protocol/web_url.h"

#include "protocol/code_points.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace brimlo {

namespace {

// The authority as written. QUrl rewrites IPv4 hosts (127.000.0.1, 0x7f.1 and 2130706433 all
// become 127.0.0.1), so the loopback test looks at the text, not at QUrl's host.
std::optional<QString> writtenAuthority(const QString &uri) {
    // A scheme followed by "//" is required. "mailto:a@b" has no authority and is refused.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)"));
    const QRegularExpressionMatch match = pattern.match(uri);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString writtenHost(const QString &authority) {
    // With no '@', lastIndexOf returns -1 and the whole authority is kept. "u@h:80" gives "h:80",
    // and then "h".
    const QString hostAndPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    if (hostAndPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostAndPort.indexOf(QLatin1Char(']'));
        // A bracketed host keeps its brackets. An unclosed '[' gives an empty host, which the
        // caller refuses.
        return close < 0 ? QString() : hostAndPort.left(close + 1);
    }
    const qsizetype colon = hostAndPort.indexOf(QLatin1Char(':'));
    return colon < 0 ? hostAndPort : hostAndPort.left(colon);
}

bool isLoopbackIpv4(const QString &host) {
    static const QRegularExpression part(QStringLiteral("^(?:0|[1-9]\\d{0,2})$"));
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &text : parts) {
        if (!part.match(text).hasMatch() || text.toInt() > 255)
            return false;
    }
    // The whole 127/8 block counts, e.g. 127.1.2.3.
    return parts.first() == QLatin1String("127");
}

// QUrl prints an IPv6 host in its one compressed form, so every spelling of ::1 compares equal.
bool isLoopbackHost(const QString &writtenHostText, const QUrl &url) {
    const QString host = writtenHostText.toLower();
    if (host == QLatin1String("localhost"))
        return true;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return url.host() == QLatin1String("::1");
    return isLoopbackIpv4(host);
}

} // namespace

bool isSafeWebUrl(const QString &uri, qsizetype maxLength) {
    if (maxLength <= 0)
        return false;
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    if (codePointCount(uri) > maxLength)
        return false;
    const std::optional<QString> authority = writtenAuthority(uri);
    if (!authority)
        return false;
    if (url.host().isEmpty() || writtenHost(*authority).isEmpty())
        return false;
    const qsizetype at = authority->lastIndexOf(QLatin1Char('@'));
    // An '@' past the first character of the written authority is refused, as well as any user
    // information QUrl itself found.
    if (!url.userInfo().isEmpty() || at > 0)
        return false;
    // -1 means the link names no port.
    const int port = url.port();
    if (port != -1 && (port < 1 || port > 65535))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme == QLatin1String("http"))
        return isLoopbackHost(writtenHost(*authority), url);
    return false;
}

} // namespace brimlo
