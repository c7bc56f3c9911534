#pragma once
// Hands safe web links (authorization, update page) to the system's browser.

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace brimlo {

inline constexpr qsizetype defaultExternalLinkMaxLength = 4096;

// The platform's way of opening a URL in an external application.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // True when the platform handed the URL over, false when nothing could take it.
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

// QDesktopServices::openUrl.
UrlLauncher &desktopUrlLauncher();

class ExternalLinks {
public:
    explicit ExternalLinks(UrlLauncher &launcher = desktopUrlLauncher());
    virtual ~ExternalLinks() = default;

    // Fails with ExternalLinkException: invalidUrl when the link breaks the web URL rule for
    // maxLength; unavailable when the platform answers false (no cause) or fails (its text as
    // cause).
    virtual QCoro::Task<void> open(QString url, qsizetype maxLength = defaultExternalLinkMaxLength);

private:
    UrlLauncher &m_launcher;
};

} // namespace brimlo
