/*
 * Drives the update-required page and the update-available prompt from the store slice picked by
 * selectUpdatePages. Each slice change refreshes the shown issue and emits releaseChanged. It then
 * recomputes whether the prompt is shown, emitting promptShownChanged only when that flips. The
 * dismissed version lives in the view model, not the store, and is compared with the latest
 * version each time. recheck runs a reported refresh as a coroutine guarded by a QPointer, and
 * openUpdatePage hands the controller this page's notice sink.
 */
#include "screens/gates/update_view_model.h"

namespace brimlo {

UpdateViewModel::UpdateViewModel(QObject *parent) : QObject(parent) {}

UpdateViewModel::~UpdateViewModel() = default;

void UpdateViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_context = context;
    m_slice.reset();
    // The notice sink is replaced along with the context; failures from an update page opened
    // earlier stop reaching this page once the old sink is released.
    m_notices.reset();
    if (m_context) {
        m_notices = std::make_shared<PageNotices>(*m_context);
        m_slice = std::make_unique<Selection<UpdatePages>>(m_context->controller().store(), &selectUpdatePages,
                                                           [this](const UpdatePages &slice) { sliceChanged(slice); });
        // Called directly so that the issue, the release signals and the prompt flag reflect the
        // store at once.
        sliceChanged(m_slice->value());
    }
    Q_EMIT contextChanged();
}

const UpdateInfo &UpdateViewModel::release() const {
    // Without a context every release field reads as that of a default UpdateInfo.
    static const UpdateInfo none;
    return m_slice ? m_slice->value().update : none;
}

void UpdateViewModel::sliceChanged(const UpdatePages &slice) {
    m_issue.set(slice.visibleIssue);
    Q_EMIT releaseChanged();
    const bool shown = promptShown();
    if (shown != m_promptShown) {
        m_promptShown = shown;
        Q_EMIT promptShownChanged();
    }
}

bool UpdateViewModel::promptShown() const {
    // Before any dismissal the optional is empty, which never equals a version, so an available
    // update shows the prompt.
    return release().level == ClientUpdateLevel::available && release().latestVersion != m_dismissedVersion;
}

void UpdateViewModel::recheck() {
    if (m_checking || !m_context)
        return;
    runRecheck(m_context->sharedController());
}

QCoro::Task<void> UpdateViewModel::runRecheck(std::shared_ptr<AppController> controller) {
    QPointer<UpdateViewModel> self = this;
    m_checking = true;
    Q_EMIT checkingChanged();
    try {
        QCoro::Task<void> refreshing = controller->refresh(true);
        co_await std::move(refreshing);
    } catch (...) {
        // The controller reports the failure as the visible issue.
    }
    if (!self)
        co_return;
    m_checking = false;
    Q_EMIT checkingChanged();
}

void UpdateViewModel::openUpdatePage() {
    if (m_context)
        m_context->controller().openUpdatePage(m_notices);
}

void UpdateViewModel::dismissPrompt() {
    // The version is recorded even when no prompt is shown at that moment.
    m_dismissedVersion = release().latestVersion;
    if (m_promptShown) {
        m_promptShown = false;
        Q_EMIT promptShownChanged();
    }
}

void UpdateViewModel::dismissIssue() {
    if (m_context && m_issue.issue())
        m_context->controller().dismissIssue(m_issue.issue());
}

} // namespace brimlo

#include "moc_update_view_model.cpp"
