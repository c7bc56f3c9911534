/*
 * Judges one control connection: ControlHandshake gathers bytes until it holds exactly the token
 * plus a line feed, then writes the acknowledgement, and it rejects on more bytes, a mismatch, a
 * close, an error or its timer. decide() is the single exit, guarded by the callback it moves out;
 * performHandshake wraps the same object in a task.
 */
#include "runtime/supervisor/control_handshake.h"

#include "common/completion.h"
#include "runtime/supervisor/handshake_token.h"
#include "runtime/supervisor/supervisor_limits.h"

namespace brimlo {

// Example: a 43-character token gives 44 expected bytes.
ControlHandshake::ControlHandshake(QTcpSocket &connection, QByteArray token, Clock &clock,
                                   std::function<void(bool)> decided)
    : m_connection(connection), m_expected(token + '\n'), m_clock(clock), m_decided(std::move(decided)) {}

ControlHandshake::~ControlHandshake() = default;

void ControlHandshake::start() {
    connect(&m_connection, &QTcpSocket::readyRead, this, [this] { onBytes(); });
    connect(&m_connection, &QTcpSocket::disconnected, this, [this] { decide(false); });
    connect(&m_connection, &QTcpSocket::errorOccurred, this, [this] { decide(false); });
    m_timer = m_clock.startTimer(handshakeTimeoutMs, [this] { decide(false); });

    // Bytes that arrived before start() raise no further readyRead, so they are read now.
    if (m_connection.bytesAvailable() > 0) {
        onBytes();
        return;
    }
    // A connection that is already closed would never signal again, so it is rejected at once.
    if (m_connection.state() != QAbstractSocket::ConnectedState)
        decide(false);
}

void ControlHandshake::onBytes() {
    // After a decision the callback is empty and any later bytes are ignored.
    if (!m_decided)
        return;
    m_received += m_connection.readAll();
    // Bytes may come in pieces: with 44 expected, 30 then 14 bytes are compared, 30 then 20 are
    // rejected at once, and 30 alone waits for more.
    if (m_received.size() > m_expected.size()) {
        decide(false);
    } else if (m_received.size() == m_expected.size()) {
        if (!constantTimeEquals(m_received, m_expected)) {
            decide(false);
            return;
        }
        m_connection.write(handshakeAcknowledgement());
        m_connection.flush();
        decide(true);
    }
}

// The emptied callback makes every later call return; the timer and all signals are dropped before
// the callback runs.
void ControlHandshake::decide(bool accepted) {
    if (!m_decided)
        return;
    // Nothing of this object is touched after the call: the receiver may destroy it.
    auto decided = std::move(m_decided);
    m_decided = nullptr;
    m_timer.reset();
    disconnect(&m_connection, nullptr, this, nullptr);
    if (!accepted)
        m_connection.abort();
    decided(accepted);
}

// The handshake lives in this coroutine's frame until the decision arrives.
QCoro::Task<bool> performHandshake(QTcpSocket &connection, QByteArray token, Clock &clock) {
    Completion<bool> decision;
    ControlHandshake handshake(connection, std::move(token), clock,
                               [decision](bool accepted) mutable { decision.complete(accepted); });
    handshake.start();
    co_return co_await decision;
}

} // namespace brimlo
