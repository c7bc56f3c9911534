/*
 * Builds the UTF-8 HTML pages of the local authorization site. Each public function passes a title
 * and a body to page, which fills one template with inline styles. The title is HTML-escaped
 * there, but the body is inserted as given. Callers must therefore escape any value they put into
 * the body, as confirmationForm does for the client id and the path.
 */
#include "service/authorization_page.h"

namespace brimlo::runtime_service::authorization_page {

namespace {
// %1 appears twice, in the title element and in the heading, so both show the same escaped title.
QByteArray page(const QString &title, const QString &body) {
    const QString html = QStringLiteral(
        "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>%1</title><style>body{font-family:sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem;"
        "line-height:1.6}button{font-size:1rem;padding:.6rem 1.6rem}</style></head>"
        "<body><h1>%1</h1>%2</body></html>")
                             .arg(title.toHtmlEscaped(), body);
    return html.toUtf8();
}
} // namespace

// The device-id paragraph appears only for a non-empty clientId. The form posts to confirmPath, so
// confirming sends a POST from this page.
QByteArray confirmationForm(const QString &confirmPath, const QString &clientId) {
    QString body = QStringLiteral("<p>确认后，这台设备即可使用 Brimlo。</p>");
    if (!clientId.isEmpty())
        body += QStringLiteral("<p>设备标识：<code>%1</code></p>").arg(clientId.toHtmlEscaped());
    body += QStringLiteral("<form method=\"post\" action=\"%1\"><button id=\"confirm\" type=\"submit\">确认授权</button></form>")
                .arg(confirmPath.toHtmlEscaped());
    return page(QStringLiteral("授权 Brimlo 设备"), body);
}

QByteArray authorized() {
    return page(QStringLiteral("设备已授权"), QStringLiteral("<p>可以返回 Brimlo 客户端继续使用。</p>"));
}

QByteArray linkExpired() {
    return page(QStringLiteral("授权链接已失效"), QStringLiteral("<p>请在 Brimlo 客户端中刷新授权链接后重试。</p>"));
}

// Every refusal except unknownPath adds the paragraph that sends the user back to the link in the
// client. The final return covers values outside the enum and shows the unknownPath page.
QByteArray refused(AuthorizationRefusal refusal) {
    const QString reopen = QStringLiteral("<p>请在 Brimlo 客户端中打开授权链接，在那个页面上点击“确认授权”。</p>");
    switch (refusal) {
    case AuthorizationRefusal::malformed:
        return page(QStringLiteral("无法读取这个请求"),
                    QStringLiteral("<p>浏览器发来的请求格式不正确。</p>") + reopen);
    case AuthorizationRefusal::tooLarge:
        return page(QStringLiteral("请求过大"), QStringLiteral("<p>浏览器发来的请求超出了授权页面的限制。</p>") + reopen);
    case AuthorizationRefusal::foreignHost:
        return page(QStringLiteral("访问地址不正确"),
                    QStringLiteral("<p>授权页面只接受 Brimlo 客户端给出的 127.0.0.1 地址，不接受其他域名。</p>") + reopen);
    case AuthorizationRefusal::foreignOrigin:
        return page(QStringLiteral("确认未被接受"),
                    QStringLiteral("<p>这次确认不是从授权页面本身发出的，可能来自其他网页，设备没有被授权。</p>") +
                        reopen);
    case AuthorizationRefusal::unknownPath:
        return page(QStringLiteral("页面不存在"), QStringLiteral("<p>请使用 Brimlo 客户端给出的授权链接。</p>"));
    case AuthorizationRefusal::wrongMethod:
        return page(QStringLiteral("请在授权页面上确认"),
                    QStringLiteral("<p>只有点击授权页面上的“确认授权”按钮才能授权设备。</p>") + reopen);
    }
    return page(QStringLiteral("页面不存在"), QStringLiteral("<p>请使用 Brimlo 客户端给出的授权链接。</p>"));
}

} // namespace brimlo::runtime_service::authorization_page
