/*
 * Drives the tunnel through the command pipeline: the user's connect and disconnect, the
 * disconnect the service forces, and the foreground flag sent to the runtime. A user toggle runs
 * in m_toggleTask and then in the shared m_connectionTask. changeConnection and connectionChange
 * skip the toggle slot, and forcedDisconnect waits for the connection slot to go idle before
 * taking it. Each change publishes a transitional phase, runs the runtime command, and on failure
 * publishes a restored phase with an issue. setForeground counts generations, so only the newest
 * call reacts to a failure.
 */
#include "controller/topics/connection_control.h"

#include "controller/flight_wait.h"
#include "copy/operation_issues.h"

namespace brimlo {

namespace {

// True only for the two transitional phases, while a change's runtime command is still out.
bool isChanging(ConnectionPhase phase) {
    return phase == ConnectionPhase::connecting || phase == ConnectionPhase::disconnecting;
}

// Handed to m_toggleTask.run only while that slot is running, so the call joins the running toggle
// rather than doing work of its own.
QCoro::Task<void> nothingToJoin() { co_return; }

} // namespace

QCoro::Task<void> ConnectionControl::toggle(bool connect) {
    auto self = m_pipeline.hold();
    if (!m_pipeline.live())
        co_return;
    const AppState &state = m_pipeline.state();
    const ConnectionPhase phase = state.connection().phase;
    try {
        if (isChanging(phase)) {
            // A second press while the first runs joins it.
            if (m_toggleTask.isRunning()) {
                std::function<QCoro::Task<void>()> join = &nothingToJoin;
                auto joined = m_toggleTask.run(join);
                co_await joined;
            }
            co_return;
        }
        // Connect needs a settled disconnected phase and canConnect; disconnect needs connected
        // and canDisconnect. Any other case returns without publishing anything.
        const bool allowed = connect ? phase == ConnectionPhase::disconnected && state.canConnect()
                                     : phase == ConnectionPhase::connected && state.canDisconnect();
        if (!allowed)
            co_return;
        // The toggle body goes on to take m_connectionTask, the same slot used by forced
        // disconnects and capture-mode switches.
        auto body = [this, connect] { return toggleBody(connect); };
        auto running = m_toggleTask.run(body);
        co_await running;
    } catch (...) {
        // The failure is already the state's issue.
    }
}

QCoro::Task<void> ConnectionControl::toggleBody(bool connect) {
    // With rethrow false, connectionChange publishes the failure as the state's issue and swallows
    // it, which is what keeps connect and disconnect from failing.
    auto body = [this, connect] { return connectionChange(connect, false); };
    auto running = m_connectionTask.run(body);
    co_await running;
}

QCoro::Task<void> ConnectionControl::changeConnection(bool connect) {
    auto self = m_pipeline.hold();
    co_await connectionChange(connect, true);
}

QCoro::Task<void> ConnectionControl::connectionChange(bool connect, bool rethrow) {
    if (!m_pipeline.live())
        co_return;
    const AppState &state = m_pipeline.state();
    const ConnectionPhase before = state.connection().phase;
    // Only the settled opposite phase starts a change: connect from disconnected, disconnect from
    // connected. Otherwise nothing is published or sent.
    if (before != (connect ? ConnectionPhase::disconnected : ConnectionPhase::connected))
        co_return;
    ConnectionStatus changing = state.connection();
    changing.phase = connect ? ConnectionPhase::connecting : ConnectionPhase::disconnecting;
    changing.lastError.clear();
    const std::optional<ClientIssue> &issue = state.issue();
    // An observation issue survives the start of a change; any other issue is cleared when the
    // transitional phase is published.
    const bool keepIssue = issue && issue->scope() == ClientIssueScope::observation;
    m_pipeline.publish(AppStateChange().connection(changing).clearIssue(!keepIssue));
    m_refresh.schedule();

    std::exception_ptr failure;
    try {
        co_await m_pipeline.runCommand(connect ? RuntimeCommand::connect : RuntimeCommand::disconnect);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (m_pipeline.mounted()) {
        const ClientIssue issue = connectionIssue(failure);
        const ConnectionPhase now = state.connection().phase;
        ConnectionStatus restored = state.connection();
        // Example: a connect from disconnected fails while the state still says connecting, so it
        // goes back to disconnected. If a response has already settled the phase, for instance to
        // connected, that phase is kept.
        restored.phase = isChanging(now) ? before : now;
        restored.lastError = issue.title();
        m_pipeline.publish(AppStateChange().connection(restored).issue(issue));
        m_refresh.schedule();
    }
    if (rethrow)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ConnectionControl::forcedDisconnect() {
    auto self = m_pipeline.hold();
    if (!m_pipeline.live() || !m_pipeline.state().forcedDisconnectPending())
        co_return;
    // Waits for any running change to end, so this run starts its own body instead of joining
    // someone else's.
    co_await waitUntilIdle(m_connectionTask);
    auto body = [this] { return forcedDisconnectBody(); };
    auto running = m_connectionTask.run(body);
    co_await running;
}

QCoro::Task<void> ConnectionControl::forcedDisconnectBody() {
    const AppState &state = m_pipeline.state();
    // Rechecked here because the wait above may have let the pending flag clear or the tunnel
    // drop.
    if (!m_pipeline.live() || !state.forcedDisconnectPending() ||
        state.connection().phase == ConnectionPhase::disconnected)
        co_return;
    const ConnectionPhase remembered = state.connection().phase;
    ConnectionStatus stopping = state.connection();
    stopping.phase = ConnectionPhase::disconnecting;
    stopping.lastError.clear();
    // Unlike connectionChange, this clears every issue and schedules no refresh.
    m_pipeline.publish(AppStateChange().connection(stopping).clearIssue());
    std::exception_ptr failure;
    try {
        co_await m_pipeline.runCommand(RuntimeCommand::disconnect);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (m_pipeline.mounted()) {
        ConnectionStatus restored = state.connection();
        // Puts back the phase from before the attempt, whatever the state shows now.
        restored.phase = remembered;
        m_pipeline.publish(AppStateChange().connection(restored).issue(connectionIssue(failure)));
    }
    // Always rethrown, so forcedDisconnect's caller sees the failure after the state has been
    // restored.
    std::rethrow_exception(failure);
}

QCoro::Task<void> ConnectionControl::setForeground(bool visible) {
    auto self = m_pipeline.hold();
    // A repeated value is a no-op, so a caller can send the same visibility freely.
    if (!m_pipeline.live() || visible == m_foreground)
        co_return;
    m_foreground = visible;
    // Each call bumps the generation, and current() turns false once a later call has begun.
    // Example: visible runs as generation 5, then hidden starts generation 6 while 5 awaits.
    // Generation 5 then skips its status command and its report.
    const qint64 generation = ++m_foregroundGeneration;
    const auto current = [this, generation] { return generation == m_foregroundGeneration; };
    const AppState &state = m_pipeline.state();
    bool failedToTell = false;
    std::exception_ptr failure;
    try {
        try {
            co_await m_pipeline.runtime().setVisible(visible);
        } catch (...) {
            failedToTell = true;
            throw;
        }
        if (visible && current() && m_foreground && m_pipeline.started() && m_pipeline.live()) {
            // Lets a running refresh finish first, so the status command does not overlap a sync.
            co_await waitUntilIdle(m_refresh.flight());
            if (m_pipeline.live() && current() && !state.isBusy())
                co_await m_pipeline.runCommand(RuntimeCommand::status);
            if (m_pipeline.live() && current() && state.accessRequired())
                m_refresh.refresh();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is reported on success, or when a newer call has taken over.
    if (!failure || !current())
        co_return;
    // failedToTell is set only when setVisible itself threw. Resetting the flag lets the next
    // visible call get past the equality check at the top.
    if (visible && failedToTell)
        m_foreground = false; // a later "visible" tries again
    else if (visible && state.accessRequired())
        m_refresh.schedule();
    if (m_pipeline.live())
        m_pipeline.publish(AppStateChange().issue(observationIssue(failure)));
}

} // namespace brimlo
