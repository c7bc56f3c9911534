#pragma once
// The short queue of runtime events waiting for the controller: at most eight, a new traffic
// sample replaces one queued right before it, and when full the oldest sample goes first.

#include "runtime/session/runtime_event.h"

#include <QtGlobal>

#include <deque>
#include <optional>

namespace brimlo {

struct QueuedRuntimeEvent {
    qint64 generation = 0; // the controller's event generation when the event arrived
    RuntimeEvent event;
};

class RuntimeEventQueue {
public:
    static constexpr qsizetype capacity = 8;

    void push(QueuedRuntimeEvent entry);
    std::optional<QueuedRuntimeEvent> takeFirst();
    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    const std::deque<QueuedRuntimeEvent> &entries() const { return m_entries; }

private:
    std::deque<QueuedRuntimeEvent> m_entries;
};

} // namespace brimlo
