/*
 * Folds one reply's traffic into the rolling speed window. The status's own sample, when it has a
 * timestamp, is either appended by itself or merged with a history the reply supplies. The result
 * is trimmed to TrafficHistory::windowMs before the newest sample and to TrafficHistory::capacity
 * entries.
 */
#include "runtime/schemas/traffic_history.h"

#include <map>

namespace brimlo {

namespace {

std::optional<TrafficSample> statusSample(const ConnectionStatus &status) {
    if (!status.sampledAt)
        return std::nullopt;
    return TrafficSample{*status.sampledAt, status.uploadSpeed, status.downloadSpeed};
}

} // namespace

TrafficHistory mergeTrafficHistory(const TrafficHistory &current, const ConnectionStatus &status,
                                   const std::optional<QList<TrafficSample>> &replyHistory) {
    if (status.phase != ConnectionPhase::connected && status.phase != ConnectionPhase::disconnecting)
        return TrafficHistory::empty();
    const std::optional<TrafficSample> latest = statusSample(status);

    if (!replyHistory) {
        // Relies on the last stored sample being the newest. A sample with the same or an older
        // timestamp leaves the history untouched.
        if (!latest || (!current.isEmpty() && !(current.samples().last().sampledAt < latest->sampledAt)))
            return current;
        const QDateTime windowStart = latest->sampledAt.addMSecs(-TrafficHistory::windowMs);
        QList<TrafficSample> kept;
        for (const TrafficSample &sample : current.samples()) {
            if (!(sample.sampledAt < windowStart))
                kept.append(sample);
        }
        // Room is kept for the sample appended next, so the result holds at most capacity entries.
        if (kept.size() > TrafficHistory::capacity - 1)
            kept.remove(0, kept.size() - (TrafficHistory::capacity - 1));
        kept.append(*latest);
        return TrafficHistory(std::move(kept));
    }

    // Keyed by epoch milliseconds, the map sorts samples by time, and insert_or_assign lets later
    // gathers win a tie: the status sample beats the reply's, which beats the current one.
    std::map<qint64, TrafficSample> byMillisecond;
    const auto gather = [&byMillisecond](const TrafficSample &sample) {
        byMillisecond.insert_or_assign(sample.sampledAt.toMSecsSinceEpoch(), sample);
    };
    for (const TrafficSample &sample : current.samples())
        gather(sample);
    for (const TrafficSample &sample : *replyHistory)
        gather(sample);
    if (latest)
        gather(*latest);
    if (byMillisecond.empty())
        return TrafficHistory::empty(); // every empty history is the one shared constant

    // The window runs back from the newest key; lower_bound keeps a sample that is exactly
    // windowMs older than the newest.
    const qint64 windowStart = byMillisecond.rbegin()->first - TrafficHistory::windowMs;
    QList<TrafficSample> merged;
    for (auto it = byMillisecond.lower_bound(windowStart); it != byMillisecond.end(); ++it)
        merged.append(it->second);
    if (merged.size() > TrafficHistory::capacity)
        merged.remove(0, merged.size() - TrafficHistory::capacity);
    if (merged == current.samples())
        return current;
    return TrafficHistory(std::move(merged));
}

} // namespace brimlo
