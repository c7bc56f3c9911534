#pragma once
// Measures the TCP round-trip time of every entry node. Results arrive one by one; a node
// keeps its last measurement while a later round runs.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

namespace brimlo::runtime_service {

struct ProbeTarget {
    QString host;
    quint16 port = 0;
};

struct RttResult {
    std::optional<int> rttMs;
    bool tested = false;
};

class RttProber : public QObject {
    Q_OBJECT
public:
    // A target without a host has nothing to connect to and is reported as failed.
    RttProber(std::vector<std::optional<ProbeTarget>> targets, int timeoutMs, QObject *parent = nullptr);

    // Starts a round unless one is running.
    void startRound();
    bool roundRunning() const { return m_outstanding > 0; }
    const std::vector<RttResult> &results() const { return m_results; }

Q_SIGNALS:
    void resultsChanged();

private:
    QCoro::Task<void> probe(std::size_t index);
    void recordLater(std::size_t index, std::optional<int> rttMs);
    void record(std::size_t index, std::optional<int> rttMs);

    std::vector<std::optional<ProbeTarget>> m_targets;
    std::vector<RttResult> m_results;
    int m_timeoutMs;
    int m_outstanding = 0;
};

} // namespace brimlo::runtime_service
