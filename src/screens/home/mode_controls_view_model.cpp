/*
 * Drives the capture and routing selectors. Two store selections feed captureChanged and
 * routingChanged, and each choose call starts a coroutine that records the chosen mode, awaits the
 * controller's change and then clears the record. While a choice is recorded, shownCapture and
 * shownRouting report it instead of the state's value, and further choices of that kind are
 * refused. A refused choice still emits the change signal, so the control shows the shown value
 * again.
 */
#include "screens/home/mode_controls_view_model.h"

#include "copy/client_copy.h"

namespace brimlo {

namespace {

// Builds one {value, icon, label} map, with the label read from the copy on each call.
QVariantMap option(const QString &value, const QString &icon, QStringView labelKey) {
    return {{QStringLiteral("value"), value}, {QStringLiteral("icon"), icon}, {QStringLiteral("label"), ClientCopy::text(labelKey)}};
}

} // namespace

void ModeControlsViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_capture.reset();
    m_routing.reset();
    m_context = context;
    m_controller = context ? context->sharedController() : nullptr;
    if (m_controller) {
        m_capture.emplace(m_controller->store(), &selectCaptureControl,
                          [this](const CaptureControl &) { Q_EMIT captureChanged(); });
        m_routing.emplace(m_controller->store(), &selectRoutingControl,
                          [this](const RoutingControl &) { Q_EMIT routingChanged(); });
    }
    Q_EMIT contextChanged();
    Q_EMIT captureChanged();
    Q_EMIT routingChanged();
}

const CaptureControl &ModeControlsViewModel::capture() const {
    return selectedOrDefault(m_capture);
}

const RoutingControl &ModeControlsViewModel::routing() const {
    return selectedOrDefault(m_routing);
}

QVariantList ModeControlsViewModel::captureOptions() const {
    return {option(captureModeName(CaptureMode::systemProxy), QStringLiteral("public"), u"capture_system_proxy"),
            option(captureModeName(CaptureMode::tun), QStringLiteral("route"), u"capture_tun")};
}

QVariantList ModeControlsViewModel::routingOptions() const {
    return {option(routingModeName(RoutingMode::smart), QStringLiteral("auto_awesome"), u"routing_smart"),
            option(routingModeName(RoutingMode::global), QStringLiteral("public"), u"routing_global")};
}

void ModeControlsViewModel::chooseCaptureMode(const QString &value) {
    const std::optional<CaptureMode> mode = captureModeFromName(value);
    // Refused when there is no controller, the name is unknown, the value is already shown, the
    // state is busy, or a capture change is still running.
    if (!m_controller || !mode || *mode == shownCapture() || capture().isBusy || m_chosenCapture) {
        // A field that took the pick on its own shows the state again.
        Q_EMIT captureChanged();
        return;
    }
    // The returned task is not kept; the coroutine starts at once and carries on by itself after
    // it first suspends.
    runCaptureChange(m_controller, *mode);
}

QCoro::Task<void> ModeControlsViewModel::runCaptureChange(std::shared_ptr<AppController> controller, CaptureMode mode) {
    // Taken before the first suspension so the code after co_await can tell whether this object
    // was destroyed meanwhile; the shared_ptr parameter keeps the controller alive over the same
    // span.
    QPointer<ModeControlsViewModel> self = this;
    m_chosenCapture = mode;
    Q_EMIT captureChanged();
    try {
        // A refusal reaches the page as the state's issue; the state keeps the old value.
        QCoro::Task<OperationResult> changing = controller->setCaptureMode(mode);
        co_await std::move(changing);
    } catch (...) {
    }
    // A failed change and a thrown exception both end here. The choice is cleared, and the
    // selector falls back to whatever the state now holds.
    if (!self)
        co_return;
    m_chosenCapture.reset();
    Q_EMIT captureChanged();
}

void ModeControlsViewModel::chooseRoutingMode(const QString &value) {
    const std::optional<RoutingMode> mode = routingModeFromName(value);
    // Same refusal rules as the capture choice, checked against the routing values.
    if (!m_controller || !mode || *mode == shownRouting() || routing().isBusy || m_chosenRouting) {
        Q_EMIT routingChanged();
        return;
    }
    runRoutingChange(m_controller, *mode);
}

QCoro::Task<void> ModeControlsViewModel::runRoutingChange(std::shared_ptr<AppController> controller, RoutingMode mode) {
    QPointer<ModeControlsViewModel> self = this;
    m_chosenRouting = mode;
    Q_EMIT routingChanged();
    try {
        QCoro::Task<OperationResult> changing = controller->setRoutingMode(mode);
        co_await std::move(changing);
    } catch (...) {
    }
    if (!self)
        co_return;
    m_chosenRouting.reset();
    Q_EMIT routingChanged();
}

} // namespace brimlo

#include "moc_mode_controls_view_model.cpp"
