#pragma once
// Runs a coroutine to its end inside a test and rethrows its failure. (QCoro::waitFor alone
// never returns when the task throws.)

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace brimlo::testing {

namespace detail {

template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct TaskOutcome<void> {
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<TaskOutcome<T>> captureOutcome(QCoro::Task<T> task) {
    TaskOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome.value.emplace(co_await task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace detail

template <typename T>
T waitTask(QCoro::Task<T> &&task) {
    detail::TaskOutcome<T> outcome = QCoro::waitFor(detail::captureOutcome(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

} // namespace brimlo::testing
