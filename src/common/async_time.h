#pragma once
// Waiting on the injectable clock: plain sleeps and time-outs around a running task.

#include "common/clock.h"
#include "common/completion.h"
#include "common/failures.h"
#include "common/settle_into.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace brimlo {

// Resumes after ms milliseconds of clock time.
QCoro::Task<void> sleepFor(Clock &clock, qint64 ms);

// The outcome of task, or TimeoutError(timeoutMessage) when ms of clock time pass first.
// The clock must outlive the wait.
template <typename T>
QCoro::Task<T> withTimeout(Clock &clock, qint64 ms, QCoro::Task<T> task, QString timeoutMessage) {
    Completion<T> done;
    // The forwarding task owns task, so it keeps running on its own after a time-out; a late
    // outcome is dropped because done is already settled.
    detail::settleInto<T>(std::move(task), done);
    // The handle lives in this frame, so finishing the wait (either way) cancels the timer.
    std::unique_ptr<TimerHandle> timer;
    if (!done.isDone())
        timer = clock.startTimer(ms, [done, timeoutMessage]() mutable { done.fail(TimeoutError(timeoutMessage)); });
    co_return co_await done;
}

} // namespace brimlo
