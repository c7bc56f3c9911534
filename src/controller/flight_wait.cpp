#include "controller/flight_wait.h"

namespace brimlo {

namespace {
QCoro::Task<void> nothingToDo() { co_return; }
} // namespace

QCoro::Task<void> waitUntilIdle(SingleFlight<void> &flight) {
    // Another waiter of the same task may take the slot first when it ends; wait for that one too.
    while (flight.isRunning()) {
        std::function<QCoro::Task<void>()> join = &nothingToDo;
        auto joined = flight.run(join);
        try {
            co_await joined;
        } catch (...) {
        }
    }
}

} // namespace brimlo
