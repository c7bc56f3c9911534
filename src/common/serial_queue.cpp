/*
 * Drives SerialQueue's job list with one pump coroutine, which takes jobs from the front and
 * awaits each in turn. The pump holds the shared state, so it keeps going after the queue is
 * destroyed; the remaining jobs then see closed set.
 */
#include "common/serial_queue.h"

namespace brimlo {

namespace detail {

QCoro::Task<void> pumpSerialQueue(std::shared_ptr<SerialQueueState> state) {
    state->pumping = true;
    while (!state->jobs.empty()) {
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        co_await job(state->closed);
    }
    state->pumping = false;
}

QString serialQueueClosedMessage() {
    return QStringLiteral("serial queue closed");
}

} // namespace detail

SerialQueue::SerialQueue() : m_state(std::make_shared<detail::SerialQueueState>()) {}

SerialQueue::~SerialQueue() {
    m_state->closed = true;
}

void SerialQueue::startPump() {
    // While a pump is running, new jobs join its loop instead of starting a second pump.
    if (!m_state->pumping)
        detail::pumpSerialQueue(m_state);
}

static QCoro::Task<void> nothingToDo() {
    co_return;
}

QCoro::Task<void> SerialQueue::drain() {
    co_await run(&nothingToDo);
}

} // namespace brimlo
