#pragma once
// One speed sample a second while the tunnel runs, the last 60 seconds of them.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>

namespace brimlo::runtime_service {

struct TrafficSampleRecord {
    std::int64_t sampledAtMs = 0;
    std::int64_t uploadBytesPerSecond = 0;
    std::int64_t downloadBytesPerSecond = 0;
};

class TrafficRecorder : public QObject {
    Q_OBJECT
public:
    explicit TrafficRecorder(QObject *parent = nullptr);

    void start();
    void stop(); // also forgets the samples
    const std::deque<TrafficSampleRecord> &samples() const { return m_samples; }

private:
    void takeSample();

    QTimer m_timer;
    std::deque<TrafficSampleRecord> m_samples;
};

} // namespace brimlo::runtime_service
