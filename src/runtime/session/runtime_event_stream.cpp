/*
 * All stream state lives in one shared object that subscriptions hold only weakly, so a
 * subscription can still be cancelled after the stream is gone. push and close queue their work
 * and call pump. pump drains the queue event by event to every listener and, once a close was
 * requested, calls each listener's onClosed once. A pump started from inside a listener returns at
 * once, and the outer pump picks up its work.
 */
#include "runtime/session/runtime_event_stream.h"

#include <deque>
#include <map>
#include <vector>

namespace brimlo {

namespace detail {

struct RuntimeEventStreamState {
    struct Entry {
        RuntimeEventStream::Listener onEvent;
        RuntimeEventStream::ClosedListener onClosed;
    };

    // Ordered by id, so listeners hear each event in the order they subscribed. Ids start at 1
    // because 0 marks an empty or cancelled subscription, whose erase then finds nothing.
    std::map<quint64, Entry> listeners;
    quint64 nextId = 1;
    std::deque<RuntimeEvent> pending;
    bool delivering = false;
    bool closeRequested = false;
    bool closed = false;
};

} // namespace detail

namespace {

template <typename Call>
void callIsolated(Call &&call) {
    try {
        call();
    } catch (...) {
        // A consumer's failure stays with the consumer.
    }
}

// Delivers queued events, then the closing notice, unless a delivery further up the call
// stack is already doing it.
void pump(const std::shared_ptr<detail::RuntimeEventStreamState> &state) {
    if (state->delivering)
        return;
    state->delivering = true;
    while (!state->pending.empty()) {
        // Taken off the queue before delivery, so any events a listener pushes line up behind it.
        const RuntimeEvent event = std::move(state->pending.front());
        state->pending.pop_front();
        // The ids are copied first. A listener that subscribes during delivery gets a new id
        // outside this list and misses the current event, and one cancelled meanwhile is skipped
        // by the lookup.
        std::vector<quint64> ids;
        for (const auto &[id, entry] : state->listeners)
            ids.push_back(id);
        for (quint64 id : ids) {
            const auto found = state->listeners.find(id);
            if (found == state->listeners.end() || !found->second.onEvent)
                continue;
            const auto listener = found->second.onEvent; // survives the listener cancelling itself
            callIsolated([&] { listener(event); });
        }
    }
    if (state->closeRequested && !state->closed) {
        state->closed = true;
        // Moving the listeners out before calling onClosed means a subscription cancelled or
        // checked from inside onClosed already finds itself gone.
        auto listeners = std::move(state->listeners);
        state->listeners.clear();
        for (auto &[id, entry] : listeners) {
            if (entry.onClosed)
                callIsolated(entry.onClosed);
        }
    }
    state->delivering = false;
}

} // namespace

RuntimeEventSubscription::RuntimeEventSubscription(std::weak_ptr<detail::RuntimeEventStreamState> state, quint64 id)
    : m_state(std::move(state)), m_id(id) {}

RuntimeEventSubscription::RuntimeEventSubscription(RuntimeEventSubscription &&other) noexcept
    : m_state(std::move(other.m_state)), m_id(other.m_id) {
    other.m_id = 0;
}

RuntimeEventSubscription &RuntimeEventSubscription::operator=(RuntimeEventSubscription &&other) noexcept {
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

RuntimeEventSubscription::~RuntimeEventSubscription() { cancel(); }

void RuntimeEventSubscription::cancel() {
    if (auto state = m_state.lock())
        state->listeners.erase(m_id);
    m_state.reset();
    m_id = 0;
}

bool RuntimeEventSubscription::isActive() const {
    const auto state = m_state.lock();
    return state && state->listeners.count(m_id) > 0;
}

RuntimeEventStream::RuntimeEventStream() : m_state(std::make_shared<detail::RuntimeEventStreamState>()) {}

RuntimeEventStream::~RuntimeEventStream() = default;

RuntimeEventSubscription RuntimeEventStream::subscribe(Listener onEvent, ClosedListener onClosed) {
    // A late subscriber gets onClosed at once, together with an empty, inactive subscription.
    if (m_state->closed || m_state->closeRequested) {
        if (onClosed)
            callIsolated(onClosed);
        return {};
    }
    const quint64 id = m_state->nextId++;
    m_state->listeners.emplace(id, detail::RuntimeEventStreamState::Entry{std::move(onEvent), std::move(onClosed)});
    return RuntimeEventSubscription(m_state, id);
}

bool RuntimeEventStream::isClosed() const { return m_state->closed || m_state->closeRequested; }

void RuntimeEventStream::push(RuntimeEvent event) {
    if (isClosed())
        return;
    m_state->pending.push_back(std::move(event));
    // A local owner keeps the state alive through pump even if a listener destroys the stream.
    auto keep = m_state;
    pump(keep);
}

void RuntimeEventStream::close() {
    if (isClosed())
        return;
    m_state->closeRequested = true;
    auto keep = m_state;
    pump(keep);
}

} // namespace brimlo
