#pragma once
// Runs actions one at a time, in the order they were queued. Each action starts when the one
// before it has finished, whether that one succeeded or failed; a failure goes to its own caller
// only. Actions still waiting when the queue is destroyed do not run: their callers fail with
// a StateError, so nothing runs against an owner that is gone.

#include "common/completion.h"
#include "common/failures.h"
#include "common/settle_into.h"
#include "common/task_traits.h"

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>

namespace brimlo {

namespace detail {

struct SerialQueueState {
    // A job runs its action, or only reports the closed queue to its caller when closed is true.
    std::deque<std::function<QCoro::Task<void>(bool closed)>> jobs;
    bool pumping = false;
    bool closed = false;
};

QCoro::Task<void> pumpSerialQueue(std::shared_ptr<SerialQueueState> state);
QString serialQueueClosedMessage();

// Runs one action and hands its outcome to the caller's completion; never throws.
template <typename T>
QCoro::Task<void> runQueuedAction(std::function<QCoro::Task<T>()> action, Completion<T> done, bool closed) {
    if (closed) {
        done.fail(StateError(serialQueueClosedMessage()));
        co_return;
    }
    co_await settleInto<T>(std::move(action), done);
}

} // namespace detail

class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // Queues action (a callable returning QCoro::Task<T>) and waits for its own result.
    template <detail::AsyncAction F>
    QCoro::Task<detail::ActionValue<F>> run(F action) {
        using T = detail::ActionValue<F>;
        Completion<T> done;
        std::function<QCoro::Task<T>()> body = std::move(action);
        m_state->jobs.push_back([body = std::move(body), done](bool closed) {
            return detail::runQueuedAction<T>(body, done, closed);
        });
        startPump();
        co_return co_await done;
    }

    // Waits until everything queued before this call has run.
    QCoro::Task<void> drain();

    // True while an action runs or waits.
    bool isBusy() const { return m_state->pumping; }

private:
    void startPump();

    std::shared_ptr<detail::SerialQueueState> m_state;
};

} // namespace brimlo
