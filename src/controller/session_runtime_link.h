/*
 * Adapts RuntimeSession to the RuntimeLink interface, so the controller can run against a real
 * session or against a scripted link. The link shares ownership of the session and keeps it alive
 * while the link lives, and session() exposes it to callers that need more than the interface
 * offers.
 */
#pragma once
// The runtime link over the application's RuntimeSession.

#include "controller/runtime_link.h"
#include "runtime/session/runtime_session.h"

#include <memory>

namespace brimlo {

class SessionRuntimeLink final : public RuntimeLink {
public:
    explicit SessionRuntimeLink(std::shared_ptr<RuntimeSession> session);

    QCoro::Task<RuntimeResponse> initialize(InitializeParams params) override;
    QCoro::Task<RuntimeResponse> run(RuntimeCommand command) override;
    QCoro::Task<RuntimeResponse> setPreferences(ClientPreferences preferences) override;
    QCoro::Task<void> setCaptureMode(CaptureMode mode) override;
    QCoro::Task<void> prepareForConnect() override;
    QCoro::Task<QList<InstalledApplication>> listInstalledApps() override;
    QCoro::Task<void> setVisible(bool visible) override;
    bool needsInitialize() const override;
    RuntimeEventStream &events() override;

    RuntimeSession &session() { return *m_session; }

private:
    std::shared_ptr<RuntimeSession> m_session;
};

} // namespace brimlo
