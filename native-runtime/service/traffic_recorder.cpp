/*
 * Samples the traffic counters once a second and keeps per-second rates in a deque bounded by
 * count and age. start() takes a baseline snapshot and pushes a zero sample. Each tick then turns
 * the difference from the previous snapshot into rates and trims the history.
 */
#include "service/traffic_recorder.h"

#include <QDateTime>

namespace brimlo::runtime_service {

namespace {
constexpr std::size_t kMaxSamples = 60;
constexpr std::int64_t kWindowMs = 60000;

// Example: 250,000 more bytes over 500 ms gives 500,000 bytes a second. A lower counter or no
// elapsed time gives 0 instead of wrapping.
std::int64_t perSecond(std::uint64_t now, std::uint64_t before, qint64 elapsedMs) {
    if (now < before || elapsedMs <= 0)
        return 0; // the counters started again
    return std::int64_t((now - before) * 1000 / std::uint64_t(elapsedMs));
}
} // namespace

TrafficRecorder::TrafficRecorder(QObject *parent) : QObject(parent) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TrafficRecorder::takeSample);
}

void TrafficRecorder::start() {
    m_samples.clear();
    m_previous = m_source ? m_source() : TrafficSnapshot{};
    m_sincePrevious.start();
    m_samples.push_back({QDateTime::currentMSecsSinceEpoch(), 0, 0});
    m_timer.start();
}

void TrafficRecorder::stop() {
    m_timer.stop();
    m_samples.clear();
}

void TrafficRecorder::takeSample() {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const TrafficSnapshot current = m_source ? m_source() : TrafficSnapshot{};
    const qint64 elapsed = m_sincePrevious.restart();
    const TrafficSampleRecord sample{now, perSecond(current.uplinkBytes, m_previous.uplinkBytes, elapsed),
                                     perSecond(current.downlinkBytes, m_previous.downlinkBytes, elapsed)};
    m_previous = current;
    if (m_samples.empty() || now > m_samples.back().sampledAtMs) { // the wall clock may step back
        m_samples.push_back(sample);
        // Keeps at most 60 samples, none older than 60 seconds before the newest.
        while (m_samples.size() > kMaxSamples || m_samples.front().sampledAtMs < now - kWindowMs)
            m_samples.pop_front();
    }
    Q_EMIT sampled();
}

} // namespace brimlo::runtime_service

#include "moc_traffic_recorder.cpp"
