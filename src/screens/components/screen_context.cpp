/*
 * Wires the page context to the controller's clock-driven notice bar. It also forwards one page's
 * update failures to that bar, but only while the context still exists.
 */
#include "screens/components/screen_context.h"

namespace brimlo {

// m_notice is built from m_controller's clock, so controller must not be null and m_controller
// must stay declared before m_notice.
ScreenContext::ScreenContext(std::shared_ptr<AppController> controller, bool televisionMode, QObject *parent)
    : QObject(parent), m_controller(std::move(controller)), m_televisionMode(televisionMode),
      m_notice(m_controller->clock()) {}

void ScreenContext::showNotice(const QString &text) { m_notice.showText(text); }

void ScreenContext::showIssueNotice(const QString &key, const QString &title, const QString &recovery,
                                    int durationMs) {
    m_notice.showIssue(key, title, recovery, durationMs);
}

void PageNotices::showUpdateNotice(const ClientIssue &issue) {
    // m_context is a QPointer, so once the ScreenContext is destroyed the notice is dropped
    // instead of reaching a dead object.
    if (!m_context)
        return;
    m_context->showIssueNotice(QStringLiteral("update-notice"), issue.title(), issue.recovery(), updateNoticeMs);
}

} // namespace brimlo

#include "moc_screen_context.cpp"
