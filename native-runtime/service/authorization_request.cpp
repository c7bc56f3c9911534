#include "service/authorization_request.h"

#include <QList>

#include <optional>

namespace brimlo::runtime_service {

namespace {

// The value of the first header with this name (case-insensitive), if any.
std::optional<QByteArray> headerValue(const QByteArray &head, const QByteArray &name) {
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

// A confirmation counts only when the browser says it was sent by this site's own page. The page
// is served with a same-origin referrer policy, so browsers name its origin; a browser that still
// sends "null" (a privacy setting) is believed only when its fetch metadata says same-origin.
bool sentFromThisSite(const QByteArray &head, const QByteArray &origin) {
    const std::optional<QByteArray> site = headerValue(head, "Sec-Fetch-Site");
    if (site && site->compare("same-origin", Qt::CaseInsensitive) != 0)
        return false;
    const std::optional<QByteArray> sender = headerValue(head, "Origin");
    if (!sender)
        return false;
    if (*sender == "null")
        return site.has_value();
    return sender->compare("http://" + origin, Qt::CaseInsensitive) == 0;
}
} // namespace

int statusOf(AuthorizationRefusal refusal) {
    switch (refusal) {
    case AuthorizationRefusal::malformed:
        return 400;
    case AuthorizationRefusal::tooLarge:
        return 431;
    case AuthorizationRefusal::foreignHost:
        return 421;
    case AuthorizationRefusal::foreignOrigin:
        return 403;
    case AuthorizationRefusal::unknownPath:
        return 404;
    case AuthorizationRefusal::wrongMethod:
        return 405;
    }
    return 400;
}

QByteArray reasonOf(AuthorizationRefusal refusal) {
    switch (refusal) {
    case AuthorizationRefusal::malformed:
        return "Bad Request";
    case AuthorizationRefusal::tooLarge:
        return "Request Header Fields Too Large";
    case AuthorizationRefusal::foreignHost:
        return "Misdirected Request";
    case AuthorizationRefusal::foreignOrigin:
        return "Forbidden";
    case AuthorizationRefusal::unknownPath:
        return "Not Found";
    case AuthorizationRefusal::wrongMethod:
        return "Method Not Allowed";
    }
    return "Bad Request";
}

ParsedAuthorizationRequest parseAuthorizationRequest(const QByteArray &head, const QByteArray &origin) {
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = head.left(lineEnd < 0 ? head.size() : lineEnd).split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1."))
        return RefusedAuthorizationRequest{AuthorizationRefusal::malformed};
    const QByteArray &method = requestLine.at(0);
    // A page elsewhere can point a name it controls at 127.0.0.1 (DNS rebinding) or post a
    // form across origins; only requests addressed to, and sent from, this very origin count.
    const std::optional<QByteArray> host = headerValue(head, "Host");
    if (!host || host->compare(origin, Qt::CaseInsensitive) != 0)
        return RefusedAuthorizationRequest{AuthorizationRefusal::foreignHost};
    if (method == "POST" && !sentFromThisSite(head, origin))
        return RefusedAuthorizationRequest{AuthorizationRefusal::foreignOrigin};

    QString path = QString::fromLatin1(requestLine.at(1));
    if (const qsizetype query = path.indexOf(QLatin1Char('?')); query >= 0)
        path.truncate(query);
    if (!path.startsWith(kAuthorizePathPrefix))
        return RefusedAuthorizationRequest{AuthorizationRefusal::unknownPath};
    QString code = path.mid(kAuthorizePathPrefix.size());
    const bool confirm = code.endsWith(kConfirmPathSuffix);
    if (confirm)
        code.chop(kConfirmPathSuffix.size());
    if (code.isEmpty() || code.contains(QLatin1Char('/')))
        return RefusedAuthorizationRequest{AuthorizationRefusal::unknownPath};
    return AuthorizationRequest{method, code, confirm};
}

} // namespace brimlo::runtime_service
