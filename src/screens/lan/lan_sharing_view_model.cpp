#include "screens/lan/lan_sharing_view_model.h"

namespace brimlo {

namespace {

QCoro::Task<void> runLanSharingChange(QPointer<LanSharingViewModel> control,
                                      std::shared_ptr<AppController> controller, bool enabled) {
    auto changing = controller->setLanSharing(enabled);
    const OperationResult result = co_await changing;
    // The control may have gone while the runtime answered.
    if (control)
        control->changeFinished(enabled, result);
}

} // namespace

void LanSharingViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_row.reset();
    m_context = context;
    if (context)
        m_row.emplace(context->controller().store(), &selectLanSharingRow,
                      [this](const LanSharingRow &) { Q_EMIT rowChanged(); });
    Q_EMIT contextChanged();
    Q_EMIT rowChanged();
}

const LanSharingRow &LanSharingViewModel::row() const {
    return selectedOrDefault(m_row);
}

void LanSharingViewModel::setSharing(bool enabled) {
    if (!m_context || row().isBusy || m_chosen) {
        // The switch shows the preference again.
        Q_EMIT rowChanged();
        return;
    }
    m_chosen = enabled;
    Q_EMIT rowChanged();
    runLanSharingChange(QPointer<LanSharingViewModel>(this), m_context->sharedController(), enabled);
}

void LanSharingViewModel::changeFinished(bool enabled, const OperationResult &result) {
    // A refused or failed change leaves the preference as it was; the switch follows it.
    m_chosen.reset();
    Q_EMIT rowChanged();
    if (enabled && result.success)
        Q_EMIT openDialog();
}

} // namespace brimlo

#include "moc_lan_sharing_view_model.cpp"
