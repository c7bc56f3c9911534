/*
 * Holds TicketQueue's range check, done before queueing, and the queued step that applies a ticket
 * only while it is still the newest.
 */
#include "common/ticket_queue.h"

namespace brimlo {

namespace detail {

QCoro::Task<bool> applyTicket(std::shared_ptr<TicketCounters> counters, qint64 ticket,
                              std::function<QCoro::Task<void>()> action) {
    // Suppose tickets 1 and 2 have been taken, so issued is 2. Ticket 1 is skipped because 1 < 2,
    // and a second run of ticket 2 is skipped because applied is already 2. applied is set before
    // the action runs, so a ticket whose action fails still counts as applied.
    if (ticket < counters->issued || ticket <= counters->applied)
        co_return false;
    counters->applied = ticket;
    co_await action();
    co_return true;
}

QCoro::Task<void> runSyncAction(std::function<void()> action) {
    action();
    co_return;
}

} // namespace detail

void TicketQueue::checkTicket(qint64 ticket) const {
    if (ticket < 1 || ticket > m_counters->issued)
        throw InvalidArgumentError(QStringLiteral("ticket"), QStringLiteral("ticket out of range"),
                                   QString::number(ticket));
}

} // namespace brimlo
