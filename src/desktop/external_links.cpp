/*
 * Opens web links in an external application. ExternalLinks checks the URL against the web URL
 * rule, hands it to a UrlLauncher, and turns every outcome other than a confirmed hand-over into
 * an ExternalLinkException.
 */
#include "desktop/external_links.h"

#include "common/failures.h"
#include "protocol/web_url.h"

#include <QDesktopServices>

namespace brimlo {

namespace {

class DesktopUrlLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url) override { co_return QDesktopServices::openUrl(url); }
};

} // namespace

UrlLauncher &desktopUrlLauncher() {
    static DesktopUrlLauncher launcher;
    return launcher;
}

ExternalLinks::ExternalLinks(UrlLauncher &launcher) : m_launcher(launcher) {}

QCoro::Task<void> ExternalLinks::open(QString url, qsizetype maxLength) {
    if (!isSafeWebUrl(url, maxLength))
        throw ExternalLinkException(ExternalLinkFailure::invalidUrl);
    bool handedOver = false;
    // The launcher's failure is stored and thrown after the try block, becoming the cause text of
    // an unavailable failure. An ExternalLinkException from the launcher passes through unchanged.
    std::exception_ptr failure;
    try {
        handedOver = co_await m_launcher.launch(QUrl(url, QUrl::StrictMode));
    } catch (const ExternalLinkException &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw ExternalLinkException(ExternalLinkFailure::unavailable, describeException(failure));
    if (!handedOver)
        throw ExternalLinkException(ExternalLinkFailure::unavailable);
}

} // namespace brimlo
