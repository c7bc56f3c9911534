/*
 * Builds the option lists for the capture and routing selectors and turns a chosen value into a
 * controller call. Each Selection watches the controller's store through its selector and re-emits
 * the view model's own change signal, so the QML properties re-read the state on every store
 * change. Nothing is held locally.
 */
#include "screens/settings/mode_controls_view_model.h"

#include "copy/client_copy.h"

namespace brimlo {

namespace {

// The label is looked up through ClientCopy each time a list is built, so it follows the copy in
// force then.
QVariantMap option(const QString &value, const QString &icon, QStringView labelKey) {
    return {{QStringLiteral("value"), value}, {QStringLiteral("icon"), icon}, {QStringLiteral("label"), ClientCopy::text(labelKey)}};
}

} // namespace

// m_controller must be initialised before m_capture and m_routing, which read its store; the
// declaration order in the class guarantees this.
ModeControlsViewModel::ModeControlsViewModel(std::shared_ptr<AppController> controller, QObject *parent)
    : QObject(parent), m_controller(std::move(controller)),
      m_capture(m_controller->store(), &selectCaptureControl, [this](const CaptureControl &) { Q_EMIT captureChanged(); }),
      m_routing(m_controller->store(), &selectRoutingControl, [this](const RoutingControl &) { Q_EMIT routingChanged(); }) {}

QVariantList ModeControlsViewModel::captureOptions() {
    return {option(captureModeName(CaptureMode::systemProxy), QStringLiteral("public"), u"capture_system_proxy"),
            option(captureModeName(CaptureMode::tun), QStringLiteral("route"), u"capture_tun")};
}

QVariantList ModeControlsViewModel::routingOptions() {
    return {option(routingModeName(RoutingMode::smart), QStringLiteral("auto_awesome"), u"routing_smart"),
            option(routingModeName(RoutingMode::global), QStringLiteral("public"), u"routing_global")};
}

void ModeControlsViewModel::chooseCaptureMode(const QString &value) {
    const std::optional<CaptureMode> mode = captureModeFromName(value);
    // An unknown name, the mode already in force, or a busy state returns without a controller
    // call, so repeated taps during a switch are dropped.
    if (!mode || *mode == m_capture.value().captureMode || m_capture.value().isBusy)
        return;
    // The controller keeps itself alive for the length of the operation; its outcome reaches
    // the page as the state's issue.
    m_controller->setCaptureMode(*mode);
}

void ModeControlsViewModel::chooseRoutingMode(const QString &value) {
    const std::optional<RoutingMode> mode = routingModeFromName(value);
    if (!mode || *mode == m_routing.value().routingMode || m_routing.value().isBusy)
        return;
    m_controller->setRoutingMode(*mode);
}

} // namespace brimlo
