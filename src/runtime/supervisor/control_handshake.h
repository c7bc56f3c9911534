#pragma once
// The elevated service proves itself on its control connection: it sends exactly the token
// and one line feed, and waits for the acknowledgement before anything else.

#include "common/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace brimlo {

// One handshake on one connection, with its own 5 s limit. decided is called once: true when
// the peer sent exactly token + line feed in time (the acknowledgement has then been written
// and later bytes stay unread in the connection); false after the connection was aborted for
// wrong bytes, more bytes than expected, an early close or error, or silence. Destroying the
// handshake before it decided cancels it without a call.
class ControlHandshake final : public QObject {
public:
    ControlHandshake(QTcpSocket &connection, QByteArray token, Clock &clock, std::function<void(bool)> decided);
    ~ControlHandshake() override;

    // decided may be called from inside start(), and the handshake destroyed there.
    void start();

private:
    void onBytes();
    void decide(bool accepted);

    QTcpSocket &m_connection;
    QByteArray m_expected;
    QByteArray m_received;
    Clock &m_clock;
    std::function<void(bool)> m_decided;
    std::unique_ptr<TimerHandle> m_timer;
};

// The handshake as a task: see ControlHandshake.
QCoro::Task<bool> performHandshake(QTcpSocket &connection, QByteArray token, Clock &clock);

} // namespace brimlo
