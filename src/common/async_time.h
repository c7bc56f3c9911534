#pragma once
// Waiting on the injectable clock: plain sleeps and time-outs around a running task.

#include "common/clock.h"
#include "common/completion.h"
#include "common/failures.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace brimlo {

// Resumes after ms milliseconds of clock time.
QCoro::Task<void> sleepFor(Clock &clock, qint64 ms);

namespace detail {

// Hands task's outcome to done; once done is completed by the time-out, the late outcome is
// dropped. Owns the task, so it keeps running on its own after a time-out.
template <typename T>
QCoro::Task<void> forwardOutcome(QCoro::Task<T> task, Completion<T> done) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            done.fail(error);
        else
            done.complete();
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            done.fail(error);
        else
            done.complete(std::move(*value));
    }
}

} // namespace detail

// The outcome of task, or TimeoutError(timeoutMessage) when ms of clock time pass first.
// The clock must outlive the wait.
template <typename T>
QCoro::Task<T> withTimeout(Clock &clock, qint64 ms, QCoro::Task<T> task, QString timeoutMessage) {
    Completion<T> done;
    detail::forwardOutcome<T>(std::move(task), done);
    // The handle lives in this frame, so finishing the wait (either way) cancels the timer.
    std::unique_ptr<TimerHandle> timer;
    if (!done.isDone())
        timer = clock.startTimer(ms, [done, timeoutMessage]() mutable { done.fail(TimeoutError(timeoutMessage)); });
    co_return co_await done;
}

} // namespace brimlo
