/*
 * Forwards each RuntimeLink call to the shared RuntimeSession one for one, returning the session's
 * own task, so callers await the session's work directly. Only setVisible wraps its call in a
 * coroutine of its own.
 */
#include "controller/session_runtime_link.h"

namespace brimlo {

SessionRuntimeLink::SessionRuntimeLink(std::shared_ptr<RuntimeSession> session) : m_session(std::move(session)) {}

QCoro::Task<RuntimeResponse> SessionRuntimeLink::initialize(InitializeParams params) {
    return m_session->initialize(std::move(params));
}

QCoro::Task<RuntimeResponse> SessionRuntimeLink::run(RuntimeCommand command) { return m_session->run(command); }

QCoro::Task<RuntimeResponse> SessionRuntimeLink::setPreferences(ClientPreferences preferences) {
    return m_session->setPreferences(std::move(preferences));
}

QCoro::Task<void> SessionRuntimeLink::setCaptureMode(CaptureMode mode) { return m_session->setCaptureMode(mode); }

QCoro::Task<void> SessionRuntimeLink::prepareForConnect() { return m_session->prepareForConnect(); }

QCoro::Task<QList<InstalledApplication>> SessionRuntimeLink::listInstalledApps() {
    return m_session->listInstalledApps();
}

// The session call runs inside the coroutine body, and the task completes right after it with
// nothing further awaited.
QCoro::Task<void> SessionRuntimeLink::setVisible(bool visible) {
    m_session->setVisible(visible);
    co_return;
}

// This value and the event stream are read straight from the session on every call; nothing is
// cached here.
bool SessionRuntimeLink::needsInitialize() const { return m_session->needsInitialize(); }

RuntimeEventStream &SessionRuntimeLink::events() { return m_session->events(); }

} // namespace brimlo
