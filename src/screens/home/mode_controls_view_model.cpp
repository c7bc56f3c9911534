#include "screens/home/mode_controls_view_model.h"

#include "copy/client_copy.h"

namespace brimlo {

namespace {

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
    if (!m_controller || !mode || *mode == capture().captureMode || capture().isBusy)
        return;
    // The controller keeps itself alive for the length of the operation; its outcome reaches
    // the page as the state's issue.
    m_controller->setCaptureMode(*mode);
}

void ModeControlsViewModel::chooseRoutingMode(const QString &value) {
    const std::optional<RoutingMode> mode = routingModeFromName(value);
    if (!m_controller || !mode || *mode == routing().routingMode || routing().isBusy)
        return;
    m_controller->setRoutingMode(*mode);
}

} // namespace brimlo
