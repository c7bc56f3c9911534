#pragma once
// Reading one request to the authorization site: its request line, and the Host, Origin and
// Sec-Fetch-Site headers that say whether it was addressed to, and sent from, the site itself.

#include <QByteArray>
#include <QString>

#include <variant>

namespace brimlo::runtime_service {

// The site's paths: "/authorize/<code>" shows the form, "/authorize/<code>/confirm" takes it.
inline constexpr QLatin1String kAuthorizePathPrefix("/authorize/");
inline constexpr QLatin1String kConfirmPathSuffix("/confirm");

struct AuthorizationRequest {
    QByteArray method;
    QString code;         // the link's code as the path names it, never empty
    bool confirm = false; // the path is the link's "/confirm"
};

// Why a request is refused; each reason has its own status and its own page.
enum class AuthorizationRefusal {
    malformed,     // not an HTTP/1.x request line
    tooLarge,      // the head outgrew its limit
    foreignHost,   // addressed to another name (DNS rebinding)
    foreignOrigin, // a confirmation sent from another page
    unknownPath,   // not a link of this site
    wrongMethod,   // looking at /confirm, or posting to the form's own address
};

int statusOf(AuthorizationRefusal refusal);
QByteArray reasonOf(AuthorizationRefusal refusal);

struct RefusedAuthorizationRequest {
    AuthorizationRefusal refusal = AuthorizationRefusal::malformed;
};

using ParsedAuthorizationRequest = std::variant<AuthorizationRequest, RefusedAuthorizationRequest>;

// `head` is the request head without its final empty line; `origin` is "127.0.0.1:<port>".
ParsedAuthorizationRequest parseAuthorizationRequest(const QByteArray &head, const QByteArray &origin);

} // namespace brimlo::runtime_service
