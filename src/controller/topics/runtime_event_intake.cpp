/*
 * Subscribes to runtime events, stamps each with the pipeline's event generation, and queues it
 * for one posted drain coroutine at a time. drain hands each event to handleEvent and tracks
 * consecutive observation failures, showing a failure once three happen in a row. Error events
 * publish an issue, and traffic samples merge status and history. A status event is applied
 * directly unless the pipeline gates it while the tunnel is up. In that case ConnectionControl's
 * forced disconnect runs first, and the bootstrap is applied afterwards if the generation allows.
 */
#include "controller/topics/runtime_event_intake.h"

#include "common/failures.h"
#include "controller/status_merge.h"
#include "copy/operation_issues.h"
#include "runtime/schemas/traffic_history.h"

namespace brimlo {

void RuntimeEventIntake::subscribe() {
    // The weak owner pointer keeps a late event from reaching a destroyed intake.
    auto listener = [weak = m_pipeline.owner(), this](const RuntimeEvent &event) {
        if (const std::shared_ptr<void> alive = weak.lock())
            accept(event);
    };
    m_subscription = m_pipeline.runtime().events().subscribe(listener);
}

void RuntimeEventIntake::stop() {
    m_queue.clear();
    m_subscription.cancel();
}

void RuntimeEventIntake::accept(const RuntimeEvent &event) {
    if (!m_pipeline.live())
        return;
    // The generation is stamped on arrival, so the event can be recognised as stale once the
    // pipeline's generation moves on.
    m_queue.push(QueuedRuntimeEvent{m_pipeline.eventGeneration(), event});
    // While one drain is pending, later events only queue behind it.
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    m_pipeline.post([this] { drain(); });
}

QCoro::Task<void> RuntimeEventIntake::drain() {
    auto self = m_pipeline.hold();
    try {
        while (!m_pipeline.stopped()) {
            if (!m_pipeline.mounted() || m_queue.isEmpty())
                break;
            QueuedRuntimeEvent entry = *m_queue.takeFirst();
            const qint64 generation = entry.generation;
            const bool isError = entry.event.kind == RuntimeEventKind::error;
            std::exception_ptr failure;
            try {
                auto handling = handleEvent(std::move(entry));
                co_await handling;
            } catch (...) {
                failure = std::current_exception();
            }
            // A stale event's outcome does not touch the failure count or the issue.
            if (generation != m_pipeline.eventGeneration())
                continue;
            const std::optional<ClientIssue> &issue = m_pipeline.state().issue();
            if (!failure) {
                // An error event publishes its own issue, so it neither resets the failure count
                // nor clears that issue.
                if (isError)
                    continue;
                m_pipeline.clearObservationFailures();
                if (m_pipeline.mounted() && issue && issue->scope() == ClientIssueScope::observation)
                    m_pipeline.publish(AppStateChange().clearIssue());
            } else if (m_pipeline.mounted()) {
                // A single failed observation is often transient; the third in a row is shown,
                // unless another kind of issue is on screen.
                const int failures = m_pipeline.countObservationFailure();
                // Example: two failures in a row stay hidden and the third is published. If a
                // preferences issue is showing, the failure is counted but not shown.
                if (failures >= 3 && (!issue || issue->scope() == ClientIssueScope::observation))
                    m_pipeline.publish(AppStateChange().issue(observationIssue(failure)));
            }
        }
    } catch (...) {
    }
    // The flag is cleared after the loop, so the next accepted event posts a new drain; a stopped
    // or unmounted pipeline also discards what is left.
    m_drainScheduled = false;
    if (m_pipeline.stopped() || !m_pipeline.mounted())
        m_queue.clear();
}

QCoro::Task<void> RuntimeEventIntake::handleEvent(QueuedRuntimeEvent entry) {
    if (!m_pipeline.mounted() || entry.generation != m_pipeline.eventGeneration())
        co_return;
    const AppState &state = m_pipeline.state();
    const RuntimeEvent &event = entry.event;
    switch (event.kind) {
    case RuntimeEventKind::error: {
        // The runtime's message becomes both the issue and the connection's lastError.
        const ClientIssue issue = observationIssue(std::make_exception_ptr(TextError(event.message)));
        ConnectionStatus status = state.connection();
        status.lastError = issue.title();
        m_pipeline.publish(AppStateChange().connection(status).issue(issue));
        co_return;
    }
    case RuntimeEventKind::trafficSample: {
        if (!event.response)
            co_return;
        const ConnectionStatus merged =
            mergeConnectionStatus(state.connection(), withClientErrorText(event.response->status));
        const TrafficHistory history =
            mergeTrafficHistory(state.trafficHistory(), merged, event.response->trafficHistory);
        // Any phase other than disconnected counts as up, the transitional ones included.
        const bool wasUp = state.connection().phase != ConnectionPhase::disconnected;
        // The history is compared by identity, so a merge that kept the same object publishes
        // nothing.
        if (merged != state.connection() || !history.isSameObject(state.trafficHistory()))
            m_pipeline.publish(AppStateChange().connection(merged).trafficHistory(history));
        // The runtime ended under a tunnel: a fresh one restores what the old one left set (the
        // system proxy) now, not at the next refresh.
        if (wasUp && merged.phase == ConnectionPhase::disconnected && m_pipeline.runtime().needsInitialize())
            m_refresh.refreshSoon();
        co_return;
    }
    case RuntimeEventKind::status:
        break;
    }
    if (!event.response)
        co_return;
    const RuntimeResponse &response = *event.response;
    // Captured before the forced disconnect, so the apply below can tell whether a status command
    // ran meanwhile.
    const qint64 sequence = m_pipeline.statusCommandSequence();
    const ConnectionStatus status = withClientErrorText(response.status);
    const bool bothDown =
        state.connection().phase == ConnectionPhase::disconnected && status.phase == ConnectionPhase::disconnected;
    // An ungated status, or one where both sides are already down, is applied without a forced
    // disconnect.
    if (!CommandPipeline::gated(response) || bothDown) {
        m_pipeline.applyResponse(response, std::nullopt, false, false);
        co_return;
    }
    // Keeps showing the live connection while the forced disconnect is pending; if the state is
    // already down, the event's status is shown.
    const ConnectionStatus shown =
        state.connection().phase != ConnectionPhase::disconnected ? state.connection() : status;
    m_pipeline.publish(AppStateChange().connection(shown).forcedDisconnectPending(true).clearIssue());
    co_await m_connection.forcedDisconnect();
    // Apply the event's bootstrap only when nothing but the forced disconnect ran meanwhile.
    if (m_pipeline.mounted() && m_pipeline.eventGeneration() == entry.generation + 1 &&
        state.forcedDisconnectPending()) {
        // The third argument is true when a status command was issued after this event arrived.
        auto applying =
            m_pipeline.applyInOrder(response, std::nullopt, m_pipeline.statusCommandSequence() != sequence, false);
        co_await applying;
    }
}

} // namespace brimlo
