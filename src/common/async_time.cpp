/*
 * The timer handle stays in the coroutine frame, so destroying the waiting coroutine cancels the
 * sleep.
 */
#include "common/async_time.h"

namespace brimlo {

QCoro::Task<void> sleepFor(Clock &clock, qint64 ms) {
    Completion<void> elapsed;
    auto timer = clock.startTimer(ms, [elapsed]() mutable { elapsed.complete(); });
    co_await elapsed;
}

} // namespace brimlo
