#include "screens/components/screen_context.h"

namespace brimlo {

ScreenContext::ScreenContext(std::shared_ptr<AppController> controller, bool televisionMode, QObject *parent)
    : QObject(parent), m_controller(std::move(controller)), m_televisionMode(televisionMode) {}

void ScreenContext::showNotice(const QString &text) { Q_EMIT noticeRequested(text); }

void ScreenContext::showIssueNotice(const QString &key, const QString &title, const QString &recovery,
                                    int durationMs) {
    Q_EMIT issueNoticeRequested(key, title, recovery, durationMs);
}

void PageNotices::showUpdateNotice(const ClientIssue &issue) {
    if (!m_context)
        return;
    m_context->showNotice(issue.recovery().isEmpty() ? issue.title()
                                                     : issue.title() + QLatin1Char('\n') + issue.recovery());
}

} // namespace brimlo
