// The tunnel side of the controller: the user's connect and disconnect, the disconnect forced
// by the service, the intake of pushed runtime events and the foreground flag.

#include "common/failures.h"
#include "common/microtask.h"
#include "controller/app_controller.h"
#include "controller/flight_wait.h"
#include "controller/status_merge.h"
#include "copy/operation_issues.h"
#include "runtime/schemas/traffic_history.h"

namespace brimlo {

namespace {

// The two passing phases, in which a press joins instead of starting and a failed change goes back
// to its starting phase.
bool isChanging(ConnectionPhase phase) {
    return phase == ConnectionPhase::connecting || phase == ConnectionPhase::disconnecting;
}

// An empty body handed to a toggle slot that is already running, so the caller awaits that run; it
// does no work of its own.
QCoro::Task<void> nothingToJoin() { co_return; }

} // namespace

QCoro::Task<void> AppController::connect() { return toggle(true); }

QCoro::Task<void> AppController::disconnect() { return toggle(false); }

// Failures are swallowed here because connectionChange, called with rethrow off, has already put
// them in the state.
QCoro::Task<void> AppController::toggle(bool connect) {
    auto self = shared_from_this();
    if (!live())
        co_return;
    const ConnectionPhase phase = state().connection().phase;
    try {
        if (isChanging(phase)) {
            // A second press while the first runs joins it.
            if (m_toggleTask.isRunning()) {
                std::function<QCoro::Task<void>()> join = &nothingToJoin;
                auto joined = m_toggleTask.run(join);
                co_await joined;
            }
            // In a passing phase with no toggle running, the press is ignored.
            co_return;
        }
        // Connect is allowed only from disconnected with canConnect, and disconnect only from
        // connected with canDisconnect; any other press does nothing.
        const bool allowed = connect ? phase == ConnectionPhase::disconnected && state().canConnect()
                                     : phase == ConnectionPhase::connected && state().canDisconnect();
        if (!allowed)
            co_return;
        auto body = [this, connect] { return toggleBody(connect); };
        auto running = m_toggleTask.run(body);
        co_await running;
    } catch (...) {
        // The failure is already the state's issue.
    }
}

// Runs inside the connection slot, so a forced disconnect or a capture mode switch waits for it.
QCoro::Task<void> AppController::toggleBody(bool connect) {
    auto body = [this, connect] { return connectionChange(connect, false); };
    auto running = m_connectionTask.run(body);
    co_await running;
}

// Unlike a user press, it rethrows, so the caller sees the failure.
QCoro::Task<void> AppController::changeConnection(bool connect) {
    auto self = shared_from_this();
    co_await connectionChange(connect, true);
}

// Does nothing unless the phase is exactly the starting point for the change. It first publishes
// the passing phase, then sends the command, and on failure restores the phase.
QCoro::Task<void> AppController::connectionChange(bool connect, bool rethrow) {
    if (!live())
        co_return;
    const ConnectionPhase before = state().connection().phase;
    if (before != (connect ? ConnectionPhase::disconnected : ConnectionPhase::connected))
        co_return;
    ConnectionStatus changing = state().connection();
    changing.phase = connect ? ConnectionPhase::connecting : ConnectionPhase::disconnecting;
    changing.lastError.clear();
    const std::optional<ClientIssue> &issue = state().issue();
    // An observation issue survives the start of a change; any other issue is cleared.
    const bool keepIssue = issue && issue->scope() == ClientIssueScope::observation;
    publish(AppStateChange().connection(changing).clearIssue(!keepIssue));
    scheduleRefresh();

    std::exception_ptr failure;
    try {
        co_await runCommand(connect ? RuntimeCommand::connect : RuntimeCommand::disconnect);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The state is restored only while mounted, but the failure is still rethrown when asked for.
    if (m_mounted) {
        const ClientIssue issue = connectionIssue(failure);
        const ConnectionPhase now = state().connection().phase;
        ConnectionStatus restored = state().connection();
        // If the phase is still passing, it returns to the starting one. Example: a connect from
        // disconnected fails while connecting, so the phase goes back to disconnected and
        // lastError holds the issue title. A settled phase the runtime already reported is kept.
        restored.phase = isChanging(now) ? before : now;
        restored.lastError = issue.title();
        publish(AppStateChange().connection(restored).issue(issue));
        scheduleRefresh();
    }
    if (rethrow)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::forcedDisconnect() {
    auto self = shared_from_this();
    if (!live() || !state().forcedDisconnectPending())
        co_return;
    // Waits until the connection slot is free, so a user toggle or capture switch finishes before
    // the forced disconnect takes the slot.
    co_await waitUntilIdle(m_connectionTask);
    auto body = [this] { return forcedDisconnectBody(); };
    auto running = m_connectionTask.run(body);
    co_await running;
}

QCoro::Task<void> AppController::forcedDisconnectBody() {
    // Checked again inside the slot, since the operation that held it may have cleared the flag or
    // taken the tunnel down.
    if (!live() || !state().forcedDisconnectPending() || state().connection().phase == ConnectionPhase::disconnected)
        co_return;
    const ConnectionPhase remembered = state().connection().phase;
    ConnectionStatus stopping = state().connection();
    stopping.phase = ConnectionPhase::disconnecting;
    stopping.lastError.clear();
    // Any issue is cleared here, including an observation issue that a user change would keep.
    publish(AppStateChange().connection(stopping).clearIssue());
    std::exception_ptr failure;
    try {
        co_await runCommand(RuntimeCommand::disconnect);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (m_mounted) {
        ConnectionStatus restored = state().connection();
        // Goes back to the phase seen before the attempt, which is never disconnected given the
        // check above.
        restored.phase = remembered;
        publish(AppStateChange().connection(restored).issue(connectionIssue(failure)));
    }
    // Always rethrown; from handleEvent it reaches drain, which counts it as a failed observation.
    std::rethrow_exception(failure);
}

// ---- pushed events ----

void AppController::acceptEvent(const RuntimeEvent &event) {
    if (!live())
        return;
    // Each event is stamped with the current generation, so one received before a later command is
    // dropped when handled.
    m_eventQueue.push(QueuedRuntimeEvent{m_eventGeneration, event});
    // Only one drain is pending at a time; later events just join the queue it will empty.
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    const std::weak_ptr<AppController> weak = weak_from_this();
    // The weak pointer lets the microtask do nothing if the controller is gone.
    postMicrotask(&m_context, [weak] {
        if (auto self = weak.lock())
            self->drain();
    });
}

QCoro::Task<void> AppController::drain() {
    auto self = shared_from_this();
    try {
        // Events are handled one at a time and awaited, so their changes apply in arrival order.
        while (!m_stopped) {
            if (!m_mounted || m_eventQueue.isEmpty())
                break;
            QueuedRuntimeEvent entry = *m_eventQueue.takeFirst();
            const qint64 generation = entry.generation;
            const bool isError = entry.event.kind == RuntimeEventKind::error;
            std::exception_ptr failure;
            try {
                auto handling = handleEvent(std::move(entry));
                co_await handling;
            } catch (...) {
                failure = std::current_exception();
            }
            // A stale event counts neither as a success nor as a failure.
            if (generation != m_eventGeneration)
                continue;
            if (!failure) {
                // A handled error event is not a good observation, so it neither resets the count
                // nor clears the issue.
                if (isError)
                    continue;
                m_observationFailures = 0;
                if (m_mounted && state().issue() && state().issue()->scope() == ClientIssueScope::observation)
                    publish(AppStateChange().clearIssue());
            } else if (m_mounted) {
                // A single failed observation is often transient; the third in a row is shown,
                // unless another kind of issue is on screen.
                ++m_observationFailures;
                const std::optional<ClientIssue> &issue = state().issue();
                // Example: the third failure in a row with no issue, or an observation issue, on
                // screen publishes the issue. If a preferences issue is showing, the count still
                // grows but nothing is shown.
                if (m_observationFailures >= 3 && (!issue || issue->scope() == ClientIssueScope::observation))
                    publish(AppStateChange().issue(observationIssue(failure)));
            }
        }
    } catch (...) {
    }
    // Cleared after the loop so the next event posts a new drain. Leftover events are dropped when
    // stopped or unmounted.
    m_drainScheduled = false;
    if (m_stopped || !m_mounted)
        m_eventQueue.clear();
}

QCoro::Task<void> AppController::handleEvent(QueuedRuntimeEvent entry) {
    // Checked again because a command may have moved the generation while the event waited in the
    // queue.
    if (!m_mounted || entry.generation != m_eventGeneration)
        co_return;
    const RuntimeEvent &event = entry.event;
    switch (event.kind) {
    case RuntimeEventKind::error: {
        // The event's message becomes both the observation issue and the status's lastError.
        const ClientIssue issue = observationIssue(std::make_exception_ptr(TextError(event.message)));
        ConnectionStatus status = state().connection();
        status.lastError = issue.title();
        publish(AppStateChange().connection(status).issue(issue));
        co_return;
    }
    case RuntimeEventKind::trafficSample: {
        if (!event.response)
            co_return;
        const ConnectionStatus merged =
            mergeConnectionStatus(state().connection(), withClientErrorText(event.response->status));
        const TrafficHistory history =
            mergeTrafficHistory(state().trafficHistory(), merged, event.response->trafficHistory);
        const bool wasUp = state().connection().phase != ConnectionPhase::disconnected;
        // Published only when the merged status differs or the merge produced a new history
        // object.
        if (merged != state().connection() || !history.isSameObject(state().trafficHistory()))
            publish(AppStateChange().connection(merged).trafficHistory(history));
        // The runtime ended under a tunnel: a fresh one restores what the old one left set (the
        // system proxy) now, not at the next refresh.
        if (wasUp && merged.phase == ConnectionPhase::disconnected && m_services.runtime->needsInitialize())
            scheduleRefreshMicrotask();
        co_return;
    }
    case RuntimeEventKind::status:
        break;
    }
    if (!event.response)
        co_return;
    const RuntimeResponse &response = *event.response;
    // Taken before the forced disconnect's wait; if a status-changing command runs meanwhile, the
    // sequence moves on and the event's status is not applied.
    const qint64 sequence = m_statusCommandSequence;
    const ConnectionStatus status = withClientErrorText(response.status);
    const bool bothDown =
        state().connection().phase == ConnectionPhase::disconnected && status.phase == ConnectionPhase::disconnected;
    // A bootstrap that does not gate, or an event that finds both sides already down, is applied
    // at once without a forced disconnect.
    if (!gated(response) || bothDown) {
        applyResponse(response, std::nullopt, false, false);
        co_return;
    }
    const ConnectionStatus shown =
        state().connection().phase != ConnectionPhase::disconnected ? state().connection() : status;
    // The flag is set first because forcedDisconnect returns at once without it.
    publish(AppStateChange().connection(shown).forcedDisconnectPending(true).clearIssue());
    co_await forcedDisconnect();
    // Apply the event's bootstrap only when nothing but the forced disconnect ran meanwhile.
    if (m_mounted && m_eventGeneration == entry.generation + 1 && state().forcedDisconnectPending()) {
        auto applying = applyInOrder(response, std::nullopt, m_statusCommandSequence != sequence, false);
        co_await applying;
    }
}

// ---- foreground ----

QCoro::Task<void> AppController::setForeground(bool visible) {
    auto self = shared_from_this();
    if (!live() || visible == m_foreground)
        co_return;
    m_foreground = visible;
    // A later call bumps the generation and makes this call's remaining steps stale; current() is
    // checked after each wait.
    const qint64 generation = ++m_foregroundGeneration;
    const auto current = [this, generation] { return generation == m_foregroundGeneration; };
    bool failedToTell = false;
    std::exception_ptr failure;
    try {
        // The inner try tells a failure to inform the runtime apart from failures in the steps
        // after it.
        try {
            co_await m_services.runtime->setVisible(visible);
        } catch (...) {
            failedToTell = true;
            throw;
        }
        if (visible && current() && m_foreground && m_started && live()) {
            // The status is asked for only after any refresh ends and only when no operation is
            // busy.
            co_await waitUntilIdle(m_refreshTask);
            if (live() && current() && !state().isBusy())
                co_await runCommand(RuntimeCommand::status);
            if (live() && current() && state().accessRequired())
                refresh();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A successful or superseded call publishes nothing.
    if (!failure || !current())
        co_return;
    if (visible && failedToTell)
        m_foreground = false; // a later "visible" tries again
    else if (visible && state().accessRequired())
        scheduleRefresh();
    if (live())
        publish(AppStateChange().issue(observationIssue(failure)));
}

} // namespace brimlo
