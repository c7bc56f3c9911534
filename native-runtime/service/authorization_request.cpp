#include "service/authorization_request.h"

#include <QList>

#include <optional>

namespace brimlo::runtime_service {

namespace {
const QString kPathPrefix = QStringLiteral("/authorize/");
const QString kConfirmSuffix = QStringLiteral("/confirm");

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
} // namespace

ParsedAuthorizationRequest parseAuthorizationRequest(const QByteArray &head, const QByteArray &origin) {
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> requestLine = head.left(lineEnd < 0 ? head.size() : lineEnd).split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1."))
        return RefusedAuthorizationRequest{400, "Bad Request"};
    const QByteArray &method = requestLine.at(0);
    // A page elsewhere can point a name it controls at 127.0.0.1 (DNS rebinding) or post a
    // form across origins; only requests addressed to, and sent from, this very origin count.
    const std::optional<QByteArray> host = headerValue(head, "Host");
    if (!host || host->compare(origin, Qt::CaseInsensitive) != 0)
        return RefusedAuthorizationRequest{421, "Misdirected Request"};
    if (method == "POST" && headerValue(head, "Origin") != std::optional<QByteArray>("http://" + origin))
        return RefusedAuthorizationRequest{403, "Forbidden"};

    QString path = QString::fromLatin1(requestLine.at(1));
    if (const qsizetype query = path.indexOf(QLatin1Char('?')); query >= 0)
        path.truncate(query);
    if (!path.startsWith(kPathPrefix))
        return RefusedAuthorizationRequest{404, "Not Found"};
    QString code = path.mid(kPathPrefix.size());
    const bool confirm = code.endsWith(kConfirmSuffix);
    if (confirm)
        code.chop(kConfirmSuffix.size());
    if (code.isEmpty() || code.contains(QLatin1Char('/')))
        return RefusedAuthorizationRequest{404, "Not Found"};
    return AuthorizationRequest{method, code, confirm};
}

} // namespace brimlo::runtime_service
