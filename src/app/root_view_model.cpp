/*
 * Exposes the root gate to QML. A Selection on the controller's store calls gateUpdated with each
 * new gate value. That always emits gateChanged, but emits pageKeyChanged only when the derived
 * page key differs. Getters read the latest gate value, and the invocables forward to the
 * controller or the quit callback.
 */
#include "app/root_view_model.h"

#include "copy/client_copy.h"
#include "copy/operation_issues.h"

namespace brimlo {

QString startupCaption(StartupPhase phase) {
    switch (phase) {
    case StartupPhase::metadata:
        return ClientCopy::text(u"startup_metadata");
    case StartupPhase::runtime:
        return ClientCopy::text(u"startup_runtime");
    case StartupPhase::ready:
    // Ready and failed fall through to the empty string returned below.
    case StartupPhase::failed:
        break;
    }
    return {};
}

// The order of the initializers matters: m_gate reads m_controller's store, and m_pageKey reads
// m_gate's first value.
RootViewModel::RootViewModel(std::shared_ptr<AppController> controller, std::function<void()> quit, QObject *parent)
    : QObject(parent), m_controller(std::move(controller)), m_quit(std::move(quit)),
      m_gate(m_controller->store(), &selectRootGate, [this](const RootGate &gate) { gateUpdated(gate); }),
      m_pageKey(rootPageKey(m_gate.value())) {}

void RootViewModel::gateUpdated(const RootGate &gate) {
    const QString key = rootPageKey(gate);
    Q_EMIT gateChanged();
    if (key != m_pageKey) {
        m_pageKey = key;
        Q_EMIT pageKeyChanged();
    }
}

QString RootViewModel::startupText() const { return startupCaption(m_gate.value().startupPhase); }

ClientIssue RootViewModel::failureIssue() const {
    if (m_gate.value().visibleIssue)
        return *m_gate.value().visibleIssue;
    return startupFallbackIssue();
}

void RootViewModel::retryStartup() {
    // The controller keeps itself alive for the length of the operation.
    m_controller->retryStartup();
}

void RootViewModel::dismissShutdownIssue() { m_controller->dismissShutdownIssue(); }

void RootViewModel::retryQuit() {
    // With no quit callback, the overlay's retry does nothing.
    if (m_quit)
        m_quit();
}

} // namespace brimlo

#include "moc_root_view_model.cpp"
