#include "service/traffic_recorder.h"

#include <QDateTime>

namespace brimlo::runtime_service {

namespace {
constexpr std::size_t kMaxSamples = 60;
constexpr std::int64_t kWindowMs = 60000;
} // namespace

TrafficRecorder::TrafficRecorder(QObject *parent) : QObject(parent) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TrafficRecorder::takeSample);
}

void TrafficRecorder::start() {
    m_samples.clear();
    takeSample();
    m_timer.start();
}

void TrafficRecorder::stop() {
    m_timer.stop();
    m_samples.clear();
}

void TrafficRecorder::takeSample() {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (!m_samples.empty() && now <= m_samples.back().sampledAtMs)
        return; // the wall clock stepped back; keep the history strictly increasing
    // No traffic is carried yet, so both speeds are truly zero.
    m_samples.push_back({now, 0, 0});
    while (m_samples.size() > kMaxSamples || m_samples.front().sampledAtMs < now - kWindowMs)
        m_samples.pop_front();
}

} // namespace brimlo::runtime_service
