#include "controller/app_state_store.h"

#include <vector>

namespace brimlo {

namespace detail {
struct StoreListeners {
    quint64 nextId = 1;
    std::map<quint64, std::shared_ptr<AppStateStore::Listener>> entries;
};
} // namespace detail

StoreSubscription::StoreSubscription(std::weak_ptr<detail::StoreListeners> listeners, quint64 id)
    : m_listeners(std::move(listeners)), m_id(id) {}

StoreSubscription::StoreSubscription(StoreSubscription &&other) noexcept
    : m_listeners(std::move(other.m_listeners)), m_id(std::exchange(other.m_id, 0)) {}

StoreSubscription &StoreSubscription::operator=(StoreSubscription &&other) noexcept {
    if (this != &other) {
        cancel();
        m_listeners = std::move(other.m_listeners);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

StoreSubscription::~StoreSubscription() { cancel(); }

void StoreSubscription::cancel() {
    if (auto listeners = m_listeners.lock())
        listeners->entries.erase(m_id);
    m_listeners.reset();
    m_id = 0;
}

bool StoreSubscription::isActive() const {
    auto listeners = m_listeners.lock();
    return listeners && listeners->entries.count(m_id) > 0;
}

AppStateStore::AppStateStore() : m_listeners(std::make_shared<detail::StoreListeners>()) {}

AppStateStore::~AppStateStore() = default;

void AppStateStore::publish(AppState next) {
    if (next.isSameObject(m_state))
        return;
    m_state = std::move(next);
    // A listener may cancel itself or others while it is told. Each is handed the state that is
    // current at its turn, so a publication made by an earlier listener never reaches a later
    // one out of order.
    std::vector<std::pair<quint64, std::shared_ptr<Listener>>> targets(m_listeners->entries.begin(),
                                                                       m_listeners->entries.end());
    auto listeners = m_listeners;
    for (const auto &[id, listener] : targets) {
        if (listeners->entries.count(id) > 0) {
            const AppState current = m_state;
            (*listener)(current);
        }
    }
}

StoreSubscription AppStateStore::listen(Listener listener) const {
    const quint64 id = m_listeners->nextId++;
    m_listeners->entries.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return StoreSubscription(m_listeners, id);
}

} // namespace brimlo
