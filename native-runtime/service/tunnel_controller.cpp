/*
 * Drives the tunnel's phase through start and stop coroutines and lets callers await the outcome
 * through m_started and m_stopped. Each begin step bumps m_attempt and passes the new value to its
 * run step. After every await, the run step checks through QPointer that the controller still
 * exists and that no newer step began; otherwise it quits without touching state.
 */
#include "service/tunnel_controller.h"

#include "protocol/command_error.h"
#include "platform/process_metrics.h"
#include "protocol/runtime_error_codes.h"
#include "service/tcp_connect_probe.h"
#include "protocol/runtime_contract.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QPointer>

namespace brimlo::runtime_service {

namespace {
constexpr auto kEntryConnectTimeout = std::chrono::seconds(10);
} // namespace

// The controller keeps a copy for metrics() and hands the other to the recorder.
void TunnelController::setCounterSource(TrafficRecorder::CounterSource source) {
    m_counters = source;
    m_traffic.setCounterSource(std::move(source));
}

const char *tunnelStateName(TunnelPhase phase) {
    switch (phase) {
    case TunnelPhase::Stopped:
        return contract::tunnelStateStopped.data();
    case TunnelPhase::Starting:
        return contract::tunnelStateStarting.data();
    case TunnelPhase::Running:
        return contract::tunnelStateRunning.data();
    case TunnelPhase::Stopping:
        return contract::tunnelStateStopping.data();
    }
    return contract::tunnelStateStopped.data();
}

TunnelController::TunnelController(int startMs, int stopMs, QObject *parent)
    : QObject(parent), m_startMs(startMs), m_stopMs(stopMs) {}

// A connect during stopping waits for that stop first, then starts if still stopped. A connect
// while starting joins the running start, so its own `entry` is not used.
QCoro::Task<void> TunnelController::connect(std::optional<TunnelEndpoint> entry) {
    if (m_phase == TunnelPhase::Stopping) {
        // Copied before awaiting, so this waits on this round's completion even if a later begin
        // step replaces the member.
        const Completion<void> stopped = m_stopped;
        co_await stopped;
    }
    if (m_phase == TunnelPhase::Running)
        co_return;
    if (m_phase == TunnelPhase::Stopped)
        beginStart(std::move(entry));
    const Completion<void> started = m_started;
    co_await started;
}

QCoro::Task<void> TunnelController::stop() {
    if (m_phase == TunnelPhase::Stopped)
        co_return;
    if (m_phase == TunnelPhase::Starting) {
        ++m_attempt; // the running start sees this and gives up
        // Fails the start's waiters at once. runStart later sees the changed attempt and returns
        // without touching m_started.
        m_started.fail(CommandError(QStringLiteral("连接已被停止请求取消"),
                                    RuntimeErrorCode::connectCancelled,
                                    RuntimeErrorStage::connect));
    }
    // From Starting or Running this begins a stop; a stop already under way is joined.
    if (m_phase != TunnelPhase::Stopping)
        beginStop();
    const Completion<void> stopped = m_stopped;
    co_await stopped;
}

void TunnelController::beginStart(std::optional<TunnelEndpoint> entry) {
    ++m_attempt;
    m_phase = TunnelPhase::Starting;
    m_started = Completion<void>();
    runStart(m_attempt, std::move(entry));
}

QCoro::Task<void> TunnelController::runStart(std::uint64_t attempt, std::optional<TunnelEndpoint> entry) {
    QPointer<TunnelController> self(this);
    if (entry) {
        const auto rtt = co_await measureTcpConnect(entry->host, entry->port, kEntryConnectTimeout);
        // The probe can take up to 10 seconds. A stop or a destroyed controller in that time makes
        // this start quit.
        if (!self || attempt != m_attempt)
            co_return;
        // An unreachable entry goes straight back to Stopped with connectEntryUnreachable. Nothing
        // else was started, so nothing needs stopping.
        if (!rtt) {
            m_phase = TunnelPhase::Stopped;
            Completion<void> started = m_started;
            started.fail(CommandError(QStringLiteral("入口节点不可达"),
                                      RuntimeErrorCode::connectEntryUnreachable,
                                      RuntimeErrorStage::connect));
            co_return;
        }
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(m_startMs));
    if (!self || attempt != m_attempt)
        co_return;
    m_phase = TunnelPhase::Running;
    m_runningSince.start();
    m_traffic.start();
    Completion<void> started = m_started;
    started.complete();
}

void TunnelController::beginStop() {
    ++m_attempt;
    m_phase = TunnelPhase::Stopping;
    // Stopping the recorder also clears its samples.
    m_traffic.stop();
    m_stopped = Completion<void>();
    runStop(m_attempt);
}

QCoro::Task<void> TunnelController::runStop(std::uint64_t attempt) {
    QPointer<TunnelController> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(m_stopMs));
    if (!self || attempt != m_attempt)
        co_return;
    m_phase = TunnelPhase::Stopped;
    m_runningSince.invalidate();
    Completion<void> stopped = m_stopped;
    stopped.complete();
}

TunnelMetrics TunnelController::metrics() const {
    TunnelMetrics metrics;
    metrics.phase = m_phase;
    metrics.sampledAtMs = QDateTime::currentMSecsSinceEpoch();
    metrics.memoryUsedBytes = residentMemoryBytes();
    if (m_runningSince.isValid())
        metrics.uptimeSeconds = m_runningSince.elapsed() / 1000;
    // During stopping the sample history is already empty, so the rates stay 0 and the time stays
    // the current one.
    if ((m_phase == TunnelPhase::Running || m_phase == TunnelPhase::Stopping) && m_counters) {
        const TrafficSnapshot counters = m_counters();
        metrics.activeConnections = counters.activeConnections;
        metrics.uplinkBytes = std::int64_t(counters.uplinkBytes);
        metrics.downlinkBytes = std::int64_t(counters.downlinkBytes);
        if (!m_traffic.samples().empty()) {
            // The status is the newest sample of the history, time included: the client merges
            // the two, and a time of its own would add a second point for every sample.
            metrics.sampledAtMs = m_traffic.samples().back().sampledAtMs;
            metrics.uploadBytesPerSecond = m_traffic.samples().back().uploadBytesPerSecond;
            metrics.downloadBytesPerSecond = m_traffic.samples().back().downloadBytesPerSecond;
        }
    }
    return metrics;
}

} // namespace brimlo::runtime_service
