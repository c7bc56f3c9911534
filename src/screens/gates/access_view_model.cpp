/*
 * Binds the access page to the controller's store. Setting a context builds a Selection over
 * selectAccessPage, whose callback refreshes the shown issue and signals a link change. open and
 * refresh run coroutines that keep a shared controller and a QPointer to the view model, so a busy
 * flag is cleared only if the view model still exists when the awaited work ends. copyLink acts
 * only when a link is present, and dismissIssue only when an issue is shown.
 */
#include "screens/gates/access_view_model.h"

#include "copy/client_copy.h"

#include <QClipboard>
#include <QGuiApplication>

namespace brimlo {

AccessViewModel::AccessViewModel(QObject *parent) : QObject(parent) {}

AccessViewModel::~AccessViewModel() = default;

void AccessViewModel::setContext(ScreenContext *context) {
    // The same context again needs no rebuild and emits no signals.
    if (context == m_context)
        return;
    m_context = context;
    // The old selection is dropped first, even when the new context is null, which leaves link
    // empty and hasLink false.
    m_slice.reset();
    if (m_context) {
        m_slice = std::make_unique<Selection<AccessPage>>(m_context->controller().store(), &selectAccessPage,
                                                          [this](const AccessPage &slice) { sliceChanged(slice); });
        // Seeds the issue from the current slice value; later changes arrive through sliceChanged.
        m_issue.set(m_slice->value().visibleIssue);
    }
    Q_EMIT contextChanged();
    Q_EMIT linkChanged();
}

void AccessViewModel::sliceChanged(const AccessPage &slice) {
    m_issue.set(slice.visibleIssue);
    Q_EMIT linkChanged();
}

QString AccessViewModel::link() const { return m_slice ? m_slice->value().authorizationUrl : QString(); }

bool AccessViewModel::hasLink() const { return m_slice && m_slice->value().hasAuthorizationLink; }

void AccessViewModel::open() {
    // A second request while the first open is still running is ignored.
    if (m_opening || !m_context)
        return;
    runOpen(m_context->sharedController());
}

void AccessViewModel::refresh() {
    if (m_refreshing || !m_context)
        return;
    runRefresh(m_context->sharedController());
}

QCoro::Task<void> AccessViewModel::runOpen(std::shared_ptr<AppController> controller) {
    // Taken before the first suspension, because after co_await this object may have been
    // destroyed with its page.
    QPointer<AccessViewModel> self = this;
    m_opening = true;
    Q_EMIT openingChanged();
    try {
        QCoro::Task<void> opening = controller->openAuthorizationLink();
        co_await std::move(opening);
    } catch (...) {
        // The controller reports the failure as the visible issue.
    }
    if (!self)
        co_return;
    m_opening = false;
    Q_EMIT openingChanged();
}

QCoro::Task<void> AccessViewModel::runRefresh(std::shared_ptr<AppController> controller) {
    QPointer<AccessViewModel> self = this;
    m_refreshing = true;
    Q_EMIT refreshingChanged();
    try {
        QCoro::Task<void> refreshing = controller->refreshAccess();
        co_await std::move(refreshing);
    } catch (...) {
        // The controller reports the failure as the visible issue.
    }
    if (!self)
        co_return;
    m_refreshing = false;
    Q_EMIT refreshingChanged();
}

void AccessViewModel::copyLink() {
    if (!hasLink())
        return;
    QGuiApplication::clipboard()->setText(link());
    m_context->showNotice(ClientCopy::text(u"access_copied"));
}

void AccessViewModel::dismissIssue() {
    // Does nothing without a context or while no issue is shown.
    if (m_context && m_issue.issue())
        m_context->controller().dismissIssue(m_issue.issue());
}

} // namespace brimlo

#include "moc_access_view_model.cpp"
