#pragma once
// Applies results in order where only the newest counts: a caller takes a ticket before its
// work starts and queues the step that applies it; a step whose ticket has been overtaken by a
// newer ticket, or that is not past the last applied one, is skipped.

#include "common/failures.h"
#include "common/serial_queue.h"
#include "common/task_traits.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace brimlo {

namespace detail {

struct TicketCounters {
    qint64 issued = 0;
    qint64 applied = 0;
};

QCoro::Task<bool> applyTicket(std::shared_ptr<TicketCounters> counters, qint64 ticket,
                              std::function<QCoro::Task<void>()> action);
QCoro::Task<void> runSyncAction(std::function<void()> action);

} // namespace detail

class TicketQueue {
public:
    qint64 issued() const { return m_counters->issued; }
    qint64 applied() const { return m_counters->applied; }

    // Increments the issued count and returns it.
    qint64 takeTicket() { return ++m_counters->issued; }

    // Queues action (returning QCoro::Task<void>, or void) for ticket. Result: true when it ran,
    // false when it was skipped. A ticket below 1 or above issued() fails with
    // InvalidArgumentError "ticket" without queueing anything.
    template <typename F>
        requires detail::AsyncAction<F> || detail::SyncVoidAction<F>
    QCoro::Task<bool> run(qint64 ticket, F action) {
        checkTicket(ticket);
        std::function<QCoro::Task<void>()> body;
        if constexpr (detail::SyncVoidAction<F>)
            body = [sync = std::function<void()>(std::move(action))] { return detail::runSyncAction(sync); };
        else
            body = std::move(action);
        std::shared_ptr<detail::TicketCounters> counters = m_counters;
        // Named job and task: g++ 12 destroys temporaries of a co_await expression twice.
        auto job = [counters, ticket, body = std::move(body)] { return detail::applyTicket(counters, ticket, body); };
        auto queued = m_queue.run(std::move(job));
        co_return co_await queued;
    }

    // Waits until everything queued before this call has run or been skipped.
    QCoro::Task<void> drain() { return m_queue.drain(); }

private:
    void checkTicket(qint64 ticket) const;

    std::shared_ptr<detail::TicketCounters> m_counters = std::make_shared<detail::TicketCounters>();
    SerialQueue m_queue;
};

} // namespace brimlo
