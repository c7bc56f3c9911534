#pragma once
// Watches a task from outside: the task runs (tasks start eagerly) and its value or failure
// is recorded, so a test can check it without spinning an event loop.

#include "common/failures.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace brimlo::testing {

template <typename T>
struct TaskOutcome {
    bool finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;

    bool succeeded() const { return finished && !error; }
    QString errorText() const { return error ? describeException(error) : QString(); }
    template <typename E>
    std::optional<E> errorAs() const {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &typed) {
            return typed;
        } catch (...) {
        }
        return std::nullopt;
    }
};

template <typename T>
QCoro::Task<void> recordTaskOutcome(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value = true;
        } else {
            out->value.emplace(co_await task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}

template <typename T>
std::shared_ptr<TaskOutcome<T>> trackTask(QCoro::Task<T> task) {
    auto out = std::make_shared<TaskOutcome<T>>();
    recordTaskOutcome<T>(std::move(task), out);
    return out;
}

} // namespace brimlo::testing
