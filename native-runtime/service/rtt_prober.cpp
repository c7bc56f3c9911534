#include "service/rtt_prober.h"

#include "service/tcp_connect_probe.h"

#include <QPointer>

namespace brimlo::runtime_service {

RttProber::RttProber(std::vector<std::optional<ProbeTarget>> targets, int timeoutMs, QObject *parent)
    : QObject(parent), m_targets(std::move(targets)), m_results(m_targets.size()), m_timeoutMs(timeoutMs) {}

void RttProber::startRound() {
    if (roundRunning())
        return;
    m_outstanding = int(m_targets.size());
    for (std::size_t index = 0; index < m_targets.size(); ++index)
        probe(index);
}

QCoro::Task<void> RttProber::probe(std::size_t index) {
    if (!m_targets[index]) {
        recordLater(index, std::nullopt);
        co_return;
    }
    QPointer<RttProber> self(this);
    const ProbeTarget target = *m_targets[index];
    const auto rtt = co_await measureTcpConnect(target.host, target.port, std::chrono::milliseconds(m_timeoutMs));
    if (self)
        recordLater(index, rtt);
}

// A probe can finish before startRound returns (a refused connect on this machine is that
// fast); results still land from the event loop, so the reply that started a round always
// shows it running and the results come with a later one.
void RttProber::recordLater(std::size_t index, std::optional<int> rttMs) {
    QMetaObject::invokeMethod(this, [this, index, rttMs] { record(index, rttMs); }, Qt::QueuedConnection);
}

void RttProber::record(std::size_t index, std::optional<int> rttMs) {
    RttResult &result = m_results[index];
    --m_outstanding;
    const RttResult updated{rttMs, true};
    if (result.rttMs == updated.rttMs && result.tested)
        return;
    result = updated;
    Q_EMIT resultsChanged();
}

} // namespace brimlo::runtime_service

#include "moc_rtt_prober.cpp"
