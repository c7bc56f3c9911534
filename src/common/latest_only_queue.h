#pragma once
// A serial queue in which only the newest action runs: each queued action gets the next
// number, and when its turn comes it runs only if no newer action has been queued since;
// otherwise it is skipped. A failing action does not stop the queue.

#include "common/serial_queue.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace brimlo {

// What a caller of LatestOnlyQueue::run learns: whether its action ran (bool for void actions),
// or the action's value when it ran (std::optional<T> otherwise).
template <typename T>
using LatestOnlyResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {

template <typename T>
QCoro::Task<LatestOnlyResult<T>> runIfLatest(std::shared_ptr<const qint64> latest, qint64 number,
                                             std::function<QCoro::Task<T>()> action) {
    if (number != *latest)
        co_return LatestOnlyResult<T>{};
    if constexpr (std::is_void_v<T>) {
        co_await action();
        co_return true;
    } else {
        co_return LatestOnlyResult<T>(co_await action());
    }
}

} // namespace detail

class LatestOnlyQueue {
public:
    // Queues action (a callable returning QCoro::Task<T>) as number latest() + 1, assigned at once.
    // Result: empty / false when a newer action overtook it; its failure when it ran and failed.
    template <detail::AsyncAction F>
    QCoro::Task<LatestOnlyResult<detail::ActionValue<F>>> run(F action) {
        using T = detail::ActionValue<F>;
        const qint64 number = ++*m_latest;
        std::function<QCoro::Task<T>()> body = std::move(action);
        std::shared_ptr<const qint64> latest = m_latest;
        // Named job and task: g++ 12 destroys temporaries of a co_await expression twice.
        auto job = [latest, number, body = std::move(body)] { return detail::runIfLatest<T>(latest, number, body); };
        auto queued = m_queue.run(std::move(job));
        co_return co_await queued;
    }

    // Number of the newest queued action; 0 before the first.
    qint64 latest() const { return *m_latest; }
    bool isLatest(qint64 number) const { return number == *m_latest; }

    // Waits until everything queued before this call has run or been skipped.
    QCoro::Task<void> drain() { return m_queue.drain(); }

    bool isBusy() const { return m_queue.isBusy(); }

private:
    std::shared_ptr<qint64> m_latest = std::make_shared<qint64>(0);
    SerialQueue m_queue;
};

} // namespace brimlo
