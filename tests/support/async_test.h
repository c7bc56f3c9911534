#pragma once
// Runs a coroutine to completion inside a test, spinning the Qt event loop while it waits.
// A failure of the task is rethrown to the test; a task that does not finish within the bound
// fails the test instead of hanging the run.

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace brimlo::testing {

namespace detail {
template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}
} // namespace detail

// Far beyond any wait a test means to make; reaching it means the task hangs.
inline constexpr std::chrono::seconds kHungTaskBound{60};

class HungTask : public std::runtime_error {
public:
    HungTask() : std::runtime_error("the awaited task did not finish") {}
};

template <typename T>
T runTask(QCoro::Task<T> &&task, std::chrono::milliseconds bound = kHungTaskBound) {
    // Shared with the settling coroutine, which may outlive this call when the task hangs.
    auto outcome = std::make_shared<detail::Outcome<T>>();
    auto settling = detail::settle<T>(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(bound);
        outcome->loop = &loop;
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done)
        throw HungTask();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace brimlo::testing
