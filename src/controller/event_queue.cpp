/*
 * Keeps runtime events in arrival order: push trims the queue before appending, and takeFirst pops
 * the front, so the controller drains the oldest event first.
 */
#include "controller/event_queue.h"

#include <algorithm>

namespace brimlo {

void RuntimeEventQueue::push(QueuedRuntimeEvent entry) {
    const auto isSample = [](const QueuedRuntimeEvent &queued) {
        return queued.event.kind == RuntimeEventKind::trafficSample;
    };
    // A sample that follows a sample replaces it, so the size does not change; a queue of status
    // then sample, given another sample, stays two long.
    if (isSample(entry) && !m_entries.empty() && isSample(m_entries.back())) {
        m_entries.pop_back();
    } else if (size() >= capacity) {
        const auto oldestSample = std::find_if(m_entries.begin(), m_entries.end(), isSample);
        m_entries.erase(oldestSample != m_entries.end() ? oldestSample : m_entries.begin());
    }
    m_entries.push_back(std::move(entry));
}

std::optional<QueuedRuntimeEvent> RuntimeEventQueue::takeFirst() {
    if (m_entries.empty())
        return std::nullopt;
    QueuedRuntimeEvent first = std::move(m_entries.front());
    m_entries.pop_front();
    return first;
}

} // namespace brimlo
