#include "screens/components/screen_context.h"

namespace brimlo {

ScreenContext::ScreenContext(std::shared_ptr<AppController> controller, bool televisionMode, QObject *parent)
    : QObject(parent), m_controller(std::move(controller)), m_televisionMode(televisionMode) {}

void ScreenContext::showNotice(const QString &text) { Q_EMIT noticeRequested(text); }

void PageNotices::showUpdateNotice(const ClientIssue &issue) {
    if (!m_context)
        return;
    m_context->showNotice(issue.recovery().isEmpty() ? issue.title()
                                                     : issue.title() + QLatin1Char('\n') + issue.recovery());
}

} // namespace brimlo
