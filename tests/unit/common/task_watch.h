#pragma once
// Observes a task without an event loop: everything in these tests resumes synchronously, so a
// test can check at each step whether a task has finished and how.

#include "common/completion.h"
#include "common/failures.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>

namespace brimlo::testing {

template <typename T>
struct Watched {
    bool finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    // Message of the failure, empty when the task succeeded.
    QString error;
    bool timedOut = false;
    bool stateError = false;
    bool invalidArgument = false;
    QString argumentName;
};

template <typename T>
QCoro::Task<void> record(QCoro::Task<T> task, std::shared_ptr<Watched<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value = true;
        } else {
            out->value = co_await task;
        }
    } catch (const TimeoutError &error) {
        out->error = error.message();
        out->timedOut = true;
    } catch (const StateError &error) {
        out->error = error.message();
        out->stateError = true;
    } catch (const InvalidArgumentError &error) {
        out->error = error.message();
        out->invalidArgument = true;
        out->argumentName = error.argumentName();
    } catch (const Failure &error) {
        out->error = error.message();
    }
    out->finished = true;
}

template <typename T>
std::shared_ptr<Watched<T>> watch(QCoro::Task<T> task) {
    auto out = std::make_shared<Watched<T>>();
    record<T>(std::move(task), out);
    return out;
}

// An action body that finishes when the test completes or fails its gate.
template <typename T>
QCoro::Task<T> passGate(Completion<T> gate) {
    co_return co_await gate;
}

} // namespace brimlo::testing
