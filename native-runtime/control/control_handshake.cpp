/*
 * Opens the control connection to the client and authenticates it. connectAndHandshake retries,
 * through the given opener or a direct loopback connect, until the contract window ends; without
 * an opener it then checks that the port's listeners belong to the client's process. It sends the
 * token and a line feed, then reads until the acknowledgement's length has arrived. Each failure
 * returns its own exit code, and bytes read past the acknowledgement are handed back as the start
 * of the line stream.
 */
#include "control/control_handshake.h"

#include "platform/exit_codes.h"
#include "platform/socket_connect.h"
#include "protocol/loopback_sockets.h"

#include <QCoroAbstractSocket>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <unistd.h>
#include "protocol/contract_names.h"

namespace brimlo::runtime_service {

namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr auto kAcknowledgementWait = std::chrono::seconds(5);

// Clamps at zero, including the -1 a never-expiring deadline reports.
std::chrono::milliseconds remaining(const QDeadlineTimer &deadline) {
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}
} // namespace

QCoro::Task<HandshakeOutcome> connectAndHandshake(QTcpSocket &socket, ControlConnectionTarget target,
                                                  ControlConnectionOpener opener) {
    const QDeadlineTimer connectDeadline(contract::controlConnectionWindow);
    bool connected = false;
    while (!connected && !connectDeadline.hasExpired()) {
        if (opener) {
            const OpenedControlConnection opened = opener(target.port, target.clientPid);
            // A foreign listener ends the attempt at once, without further retries.
            if (opened.foreign)
                co_return HandshakeOutcome{exit_codes::kControlListenerForeign, {}};
            connected = opened.descriptor >= 0 && socket.setSocketDescriptor(opened.descriptor);
            // A descriptor the socket did not adopt is closed here, so none leaks across retries.
            if (opened.descriptor >= 0 && !connected)
                ::close(opened.descriptor);
        } else {
            const std::chrono::milliseconds window = remaining(connectDeadline);
            // Each connect may take only the time left in the window.
            connected = co_await connectWithin(socket, QStringLiteral("127.0.0.1"), target.port, window);
        }
        // The pause follows every failed try, so the loop can end up to one pause after the window
        // closes.
        if (!connected)
            co_await QCoro::sleepFor(kRetryPause);
    }
    if (!connected)
        co_return HandshakeOutcome{exit_codes::kControlConnectionFailed, {}};
    // Whoever listens on the port hears the token: it must be the client that launched us,
    // not another local user who took the port once the client let it go.
    if (!opener && !listenersOnPortBelongTo(readTcpSocketTable(), QHostAddress(QHostAddress::LocalHost).toIPv4Address(),
                                            target.port, target.clientPid)) {
        socket.abort();
        co_return HandshakeOutcome{exit_codes::kControlListenerForeign, {}};
    }

    socket.write(target.token.toUtf8() + '\n');
    socket.flush();

    const QByteArray expected = contract::qtBytes(contract::handshakeAcknowledgement);
    const QDeadlineTimer ackDeadline(kAcknowledgementWait);
    QByteArray received;
    // Reads until at least the acknowledgement's length has arrived; one read may bring more.
    while (received.size() < expected.size()) {
        if (socket.bytesAvailable() == 0) {
            // A closed socket or an expired wait counts as refusal.
            if (socket.state() != QAbstractSocket::ConnectedState || ackDeadline.hasExpired())
                co_return HandshakeOutcome{exit_codes::kHandshakeRefused, {}};
            // Waits at most the remaining time, then the loop checks again whatever happened.
            co_await qCoro(socket).waitForReadyRead(remaining(ackDeadline));
            continue;
        }
        received += socket.readAll();
    }
    if (!received.startsWith(expected))
        co_return HandshakeOutcome{exit_codes::kHandshakeRefused, {}};
    // Anything past the acknowledgement is returned, not dropped.
    co_return HandshakeOutcome{0, received.mid(expected.size())};
}

} // namespace brimlo::runtime_service
