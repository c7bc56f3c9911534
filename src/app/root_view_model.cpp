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
    case StartupPhase::failed:
        break;
    }
    return {};
}

RootViewModel::RootViewModel(AppScope &scope, QObject *parent)
    : QObject(parent), m_controller(scope.sharedController()),
      m_gate(m_controller->store(), &selectRootGate, [this](const RootGate &) { Q_EMIT changed(); }) {}

QString RootViewModel::pageKey() const { return rootPageKey(m_gate.value()); }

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

} // namespace brimlo
