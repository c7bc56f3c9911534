#pragma once
// Reading one request to the authorization site: its request line, and the Host and Origin
// headers that say whether it was addressed to, and sent from, the site itself.

#include <QByteArray>
#include <QString>

#include <variant>

namespace brimlo::runtime_service {

struct AuthorizationRequest {
    QByteArray method;
    QString code;         // the link's code as the path names it, never empty
    bool confirm = false; // the path is the link's "/confirm"
};

// A request answered with this status and the not-found page.
struct RefusedAuthorizationRequest {
    int status = 400;
    QByteArray reason;
};

using ParsedAuthorizationRequest = std::variant<AuthorizationRequest, RefusedAuthorizationRequest>;

// `head` is the request head without its final empty line; `origin` is "127.0.0.1:<port>".
ParsedAuthorizationRequest parseAuthorizationRequest(const QByteArray &head, const QByteArray &origin);

} // namespace brimlo::runtime_service
