#pragma once
// An ordered stream of RuntimeEvents. Events reach every listener in the order they were
// pushed, also when a listener causes further events while it handles one: those are queued
// and delivered after the current event has reached everybody.

#include "runtime/session/runtime_event.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace brimlo {

namespace detail {
struct RuntimeEventStreamState;
}

// Ends its subscription when cancelled or destroyed; safe to outlive the stream.
class RuntimeEventSubscription {
public:
    RuntimeEventSubscription() = default;
    RuntimeEventSubscription(RuntimeEventSubscription &&other) noexcept;
    RuntimeEventSubscription &operator=(RuntimeEventSubscription &&other) noexcept;
    RuntimeEventSubscription(const RuntimeEventSubscription &) = delete;
    RuntimeEventSubscription &operator=(const RuntimeEventSubscription &) = delete;
    ~RuntimeEventSubscription();

    void cancel();
    bool isActive() const;

private:
    friend class RuntimeEventStream;
    RuntimeEventSubscription(std::weak_ptr<detail::RuntimeEventStreamState> state, quint64 id);

    std::weak_ptr<detail::RuntimeEventStreamState> m_state;
    quint64 m_id = 0;
};

class RuntimeEventStream {
public:
    using Listener = std::function<void(const RuntimeEvent &)>;
    using ClosedListener = std::function<void()>;

    RuntimeEventStream();
    ~RuntimeEventStream();
    RuntimeEventStream(const RuntimeEventStream &) = delete;
    RuntimeEventStream &operator=(const RuntimeEventStream &) = delete;

    // onEvent gets every event pushed from now on; onClosed is called once when the stream
    // closes (right away when it is closed already). A listener that throws does not disturb
    // the producer or the other listeners.
    [[nodiscard]] RuntimeEventSubscription subscribe(Listener onEvent, ClosedListener onClosed = {});
    bool isClosed() const;

    // Producer side. Pushing to a closed stream does nothing; closing twice does nothing.
    void push(RuntimeEvent event);
    void close();

private:
    std::shared_ptr<detail::RuntimeEventStreamState> m_state;
};

} // namespace brimlo
