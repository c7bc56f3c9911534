#pragma once
// One speed sample a second while the tunnel runs, the last 60 seconds of them, from the byte
// counters of the data plane.

#include "dataplane/traffic/traffic_counters.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>

namespace brimlo::runtime_service {

struct TrafficSampleRecord {
    std::int64_t sampledAtMs = 0;
    std::int64_t uploadBytesPerSecond = 0;
    std::int64_t downloadBytesPerSecond = 0;
};

class TrafficRecorder : public QObject {
    Q_OBJECT
public:
    using CounterSource = std::function<TrafficSnapshot()>;

    explicit TrafficRecorder(QObject *parent = nullptr);

    void setCounterSource(CounterSource source) { m_source = std::move(source); }
    void start();
    void stop(); // also forgets the samples
    const std::deque<TrafficSampleRecord> &samples() const { return m_samples; }

Q_SIGNALS:
    // After each sample: the moment to look at the totals (the plan's limit, for one).
    void sampled();

private:
    void takeSample();

    QTimer m_timer;
    CounterSource m_source;
    std::deque<TrafficSampleRecord> m_samples;
    TrafficSnapshot m_previous;
    QElapsedTimer m_sincePrevious;
};

} // namespace brimlo::runtime_service
