#pragma once
// Holds the current AppState and tells listeners when it is replaced by another object.
// The controller is the only writer; everybody else reads and listens.

#include "controller/app_state.h"

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

namespace brimlo {

namespace detail {
struct StoreListeners;
}

// Ends its listener when cancelled or destroyed; safe to outlive the store.
class StoreSubscription {
public:
    StoreSubscription() = default;
    StoreSubscription(StoreSubscription &&other) noexcept;
    StoreSubscription &operator=(StoreSubscription &&other) noexcept;
    StoreSubscription(const StoreSubscription &) = delete;
    StoreSubscription &operator=(const StoreSubscription &) = delete;
    ~StoreSubscription();

    void cancel();
    bool isActive() const;

private:
    friend class AppStateStore;
    StoreSubscription(std::weak_ptr<detail::StoreListeners> listeners, quint64 id);

    std::weak_ptr<detail::StoreListeners> m_listeners;
    quint64 m_id = 0;
};

class AppStateStore {
public:
    using Listener = std::function<void(const AppState &)>;

    AppStateStore();
    ~AppStateStore();
    AppStateStore(const AppStateStore &) = delete;
    AppStateStore &operator=(const AppStateStore &) = delete;

    const AppState &state() const { return m_state; }

    // Replaces the state. Listeners are told only when next is another object. A listener
    // removed while others are told is not told; one added then hears from the next publication.
    void publish(AppState next);

    // listener hears of every later publication that changes the state object.
    [[nodiscard]] StoreSubscription listen(Listener listener) const;

private:
    AppState m_state;
    std::shared_ptr<detail::StoreListeners> m_listeners;
};

} // namespace brimlo
