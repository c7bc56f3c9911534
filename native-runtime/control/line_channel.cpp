/*
 * Turns transport bytes into lineReceived or oversizedLineSkipped signals through the splitter; at
 * the end it flushes an unfinished last line and emits closed once.
 */
#include "control/line_channel.h"

namespace brimlo::runtime_service {

void LineChannel::deliverBytes(QByteArrayView bytes) {
    if (m_ended)
        return;
    for (auto &line : m_splitter.feed(bytes)) {
        if (line.kind == SplitLine::Kind::Oversized)
            Q_EMIT oversizedLineSkipped();
        else
            Q_EMIT lineReceived(line.bytes);
    }
}

void LineChannel::deliverEnd() {
    if (m_ended)
        return;
    if (auto last = m_splitter.finish())
        Q_EMIT lineReceived(last->bytes);
    // Set before closed is emitted, so bytes or a second end arriving from a slot of closed are
    // ignored.
    m_ended = true;
    Q_EMIT closed();
}

} // namespace brimlo::runtime_service

#include "moc_line_channel.cpp"
