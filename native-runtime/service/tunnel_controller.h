#pragma once
// The tunnel's life cycle: stopped -> starting -> running -> stopping -> stopped.
// Starting first checks that the entry node accepts a TCP connection. A stop during start
// cancels the start; a connect during stop waits for the stop and starts again.

#include "common/completion.h"
#include "service/traffic_recorder.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace brimlo::runtime_service {

enum class TunnelPhase { Stopped, Starting, Running, Stopping };

// The wire name of a phase ("stopped", "starting", "running", "stopping").
const char *tunnelStateName(TunnelPhase phase);

struct TunnelEndpoint {
    QString host;
    quint16 port = 0;
};

struct TunnelMetrics {
    TunnelPhase phase = TunnelPhase::Stopped;
    std::int64_t sampledAtMs = 0;
    std::int64_t uptimeSeconds = 0;
    std::int64_t memoryUsedBytes = 0;
    std::int64_t activeConnections = 0;
    std::int64_t uplinkBytes = 0;
    std::int64_t downlinkBytes = 0;
    std::int64_t uploadBytesPerSecond = 0;
    std::int64_t downloadBytesPerSecond = 0;
};

// A plain QObject (no signals), so QPointer can tell a running step that it is gone.
class TunnelController : public QObject {
public:
    TunnelController(int startMs, int stopMs, QObject *parent = nullptr);

    TunnelPhase phase() const { return m_phase; }
    // Completes once running; throws CommandError when the start fails or is cancelled.
    // `entry` is checked for reachability first; none skips the check.
    QCoro::Task<void> connect(std::optional<TunnelEndpoint> entry);
    // Completes once stopped.
    QCoro::Task<void> stop();

    TunnelMetrics metrics() const;
    const TrafficRecorder &traffic() const { return m_traffic; }

private:
    void beginStart(std::optional<TunnelEndpoint> entry);
    QCoro::Task<void> runStart(std::uint64_t attempt, std::optional<TunnelEndpoint> entry);
    void beginStop();
    QCoro::Task<void> runStop(std::uint64_t attempt);

    int m_startMs;
    int m_stopMs;
    TunnelPhase m_phase = TunnelPhase::Stopped;
    std::uint64_t m_attempt = 0;
    Completion<void> m_started;
    Completion<void> m_stopped;
    QElapsedTimer m_runningSince;
    TrafficRecorder m_traffic;
};

} // namespace brimlo::runtime_service
