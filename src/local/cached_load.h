#pragma once
// One pending-or-finished result kept for later callers: the first call starts the load,
// concurrent and later calls share its result. A failed load is dropped so the next call
// tries again; clear() drops a finished result on purpose.

#include "common/completion.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace brimlo {

namespace detail {

template <typename T>
struct CachedLoadSlot {
    std::optional<Completion<T>> current;
    quint64 generation = 0;
};

template <typename T>
QCoro::Task<void> driveCachedLoad(std::shared_ptr<CachedLoadSlot<T>> slot, quint64 generation, Completion<T> result,
                                  std::function<QCoro::Task<T>()> load) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await load());
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (slot->generation == generation)
            slot->current.reset();
        result.fail(error);
    } else {
        result.complete(std::move(*value));
    }
}

} // namespace detail

template <typename T>
class CachedLoad {
public:
    CachedLoad() = default;
    CachedLoad(const CachedLoad &) = delete;
    CachedLoad &operator=(const CachedLoad &) = delete;

    QCoro::Task<T> get(std::function<QCoro::Task<T>()> load) {
        std::optional<Completion<T>> result = m_slot->current;
        if (!result) {
            result.emplace();
            m_slot->current = *result;
            const quint64 generation = ++m_slot->generation;
            detail::driveCachedLoad<T>(m_slot, generation, *result, std::move(load));
        }
        co_return co_await *result;
    }

    // Drops a finished result; a load still running stays shared.
    void clear() {
        if (m_slot->current && m_slot->current->isDone()) {
            m_slot->current.reset();
            ++m_slot->generation;
        }
    }

    bool isPending() const { return m_slot->current && !m_slot->current->isDone(); }

private:
    std::shared_ptr<detail::CachedLoadSlot<T>> m_slot = std::make_shared<detail::CachedLoadSlot<T>>();
};

} // namespace brimlo
