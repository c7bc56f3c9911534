#pragma once
// A slot for one running task: while it runs, every further start joins its pending result
// instead of starting a second task.

#include "common/completion.h"
#include "common/settle_into.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace brimlo {

namespace detail {

template <typename T>
struct FlightSlot {
    std::optional<Completion<T>> current;
};

// Runs one flight to its end. The slot is emptied before anyone waiting on the flight resumes,
// so a waiter that starts again gets a fresh task rather than the one that just ended.
template <typename T>
QCoro::Task<void> driveFlight(std::shared_ptr<FlightSlot<T>> slot, Completion<T> flight,
                              std::function<QCoro::Task<T>()> start) {
    return settleInto<T>(std::move(start), std::move(flight), [slot] { slot->current.reset(); });
}

} // namespace detail

template <typename T>
class SingleFlight {
public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;

    // Starts a task with start() unless one is running; either way, waits for that task's result.
    // The flight finishes even when this object is destroyed first.
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) {
        std::optional<Completion<T>> flight = m_slot->current;
        if (!flight) {
            flight.emplace();
            m_slot->current = *flight;
            detail::driveFlight<T>(m_slot, *flight, std::move(start));
        }
        co_return co_await *flight;
    }

    bool isRunning() const { return m_slot->current.has_value(); }

private:
    std::shared_ptr<detail::FlightSlot<T>> m_slot = std::make_shared<detail::FlightSlot<T>>();
};

} // namespace brimlo
