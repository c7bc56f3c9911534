#pragma once
// The road every runtime command takes, and the one writer of AppState. Commands pass
// runCommand; replies and pushed statuses are folded into the state in order. It also holds
// what every topic checks before and after each wait: started, stopped, mounted.
//
// What a reply may ask of the topics (recover the runtime, reschedule the refresh, take the
// tunnel down, keep the accepted preferences) reaches them through ReplyFollowUps, so this
// class depends on none of them.

#include "common/ticket_queue.h"
#include "controller/app_state_store.h"
#include "controller/controller_services.h"
#include "local/ech_config.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace brimlo {

struct ReplyFollowUps {
    std::function<QCoro::Task<void>()> recoverRuntime;
    std::function<void()> scheduleRefresh;
    std::function<void()> refreshSoon;
    std::function<QCoro::Task<void>()> forcedDisconnect;
    std::function<QCoro::Task<void>(ClientPreferences)> persistPreferences;
};

class CommandPipeline {
public:
    using CommandCall = std::function<QCoro::Task<RuntimeResponse>()>;

    explicit CommandPipeline(ControllerServices services);
    CommandPipeline(const CommandPipeline &) = delete;
    CommandPipeline &operator=(const CommandPipeline &) = delete;

    // owner is the controller; a running operation holds it so that no wait resumes into
    // freed memory.
    void attach(std::weak_ptr<void> owner, ReplyFollowUps followUps);
    std::shared_ptr<void> hold() const { return m_owner.lock(); }
    const std::weak_ptr<void> &owner() const { return m_owner; }
    // Runs work as a microtask, unless the controller is gone by then.
    void post(std::function<void()> work);

    const ControllerServices &services() const { return m_services; }
    RuntimeLink &runtime() const { return *m_services.runtime; }
    Clock &clock() const { return m_clock; }
    const AppStateStore &store() const { return m_store; }
    const AppState &state() const { return m_store.state(); }
    void publish(const AppStateChange &change) { m_store.publish(m_store.state().copyWith(change)); }

    bool live() const { return !m_stopped && m_mounted; }
    bool mounted() const { return m_mounted; }
    bool stopped() const { return m_stopped; }
    // Quitting stops the controller while it disconnects, and resumes it when that fails.
    void setStopped(bool stopped) { m_stopped = stopped; }
    void unmount();
    bool started() const { return m_started; }
    void markStarted() { m_started = true; }

    const QString &platform() const { return m_platform; }
    void setPlatform(QString platform) { m_platform = std::move(platform); }
    bool androidTunnelUp() const;
    static bool gated(const RuntimeResponse &reply) { return reply.bootstrap && reply.bootstrap->gates(); }

    // Events that arrived before the latest command or initialize are stale.
    qint64 eventGeneration() const { return m_eventGeneration; }
    void nextEventGeneration() { ++m_eventGeneration; }
    // Replies to status-changing commands that a later one overtook keep the newer status.
    qint64 statusCommandSequence() const { return m_statusCommandSequence; }
    // Observations failed in a row since the last good reply or event.
    int observationFailures() const { return m_observationFailures; }
    int countObservationFailure() { return ++m_observationFailures; }
    void clearObservationFailures() { m_observationFailures = 0; }
    const std::optional<EchConfig> &echConfig() const { return m_echConfig; }

    QCoro::Task<void> runCommand(RuntimeCommand command);
    QCoro::Task<void> runCommand(RuntimeCommand command, CommandCall call);
    QCoro::Task<void> handleReply(RuntimeCommand command, RuntimeResponse reply, qint64 sequence,
                                  std::optional<StartupPhase> startupPhase, bool keepStatus);
    QCoro::Task<bool> applyInOrder(RuntimeResponse reply, std::optional<StartupPhase> startupPhase, bool keepStatus,
                                   bool clearIssue);
    void applyResponse(const RuntimeResponse &reply, std::optional<StartupPhase> startupPhase, bool keepStatus,
                       bool clearIssue);

private:
    QCoro::Task<RuntimeResponse> dispatch(RuntimeCommand command);
    void checkConnectAllowed() const;

    ControllerServices m_services;
    Clock &m_clock;
    AppStateStore m_store;
    // Context of the controller's microtasks: they are dropped with the controller.
    QObject m_context;
    std::weak_ptr<void> m_owner;
    ReplyFollowUps m_followUps;
    bool m_started = false;
    bool m_stopped = false;
    bool m_mounted = true;
    QString m_platform;
    TicketQueue m_applyQueue;
    qint64 m_eventGeneration = 0;
    qint64 m_statusCommandSequence = 0;
    int m_observationFailures = 0;
    std::optional<EchConfig> m_echConfig;
};

} // namespace brimlo
