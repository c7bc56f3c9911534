/*
 * Drives performHandshake over a real loopback TCP connection with a fake clock and checks which
 * openings it accepts. Each test opens a Loopback, starts the handshake coroutine through decide
 * on the accepted socket, writes from the peer socket and spins the event loop until the shared
 * Decision reports finished. On acceptance the peer is expected to read OK and a line feed, and
 * the connection stays open. On rejection the connection is closed and nothing is sent back. Bytes
 * written after the acknowledgement must reach the caller untouched.
 */
#include "runtime/supervisor/control_handshake.h"

#include "handshake_test_token.h"
#include "support/fake_clock.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace brimlo;
using brimlo::testing::FakeClock;
using brimlo::testing::kHandshakeTestToken;

namespace {


// Filled by decide and held through a shared_ptr, so the coroutine frame keeps it alive even if
// the test function returns before the handshake ends.
struct Decision {
    bool finished = false;
    bool accepted = false;
};

// Its callers do not await it: it runs until its first suspension and then resumes from the event
// loop that qWait and the QTRY_ macros spin. finished is set only after accepted, so a test that
// sees finished reads a final result.
QCoro::Task<void> decide(QTcpSocket &connection, Clock &clock, std::shared_ptr<Decision> out) {
    out->accepted = co_await performHandshake(connection, kHandshakeTestToken, clock);
    out->finished = true;
}

// A loopback pair: the peer plays the service, accepted is what the client checks.
struct Loopback {
    QTcpServer server;
    QTcpSocket peer;
    // Stays null if open fails before a connection is taken from the server.
    std::unique_ptr<QTcpSocket> accepted;
    // Everything the peer has read from the client side, gathered by the readyRead handler.
    QByteArray peerReceived;

    // Port 0 lets the system pick a free port. The readyRead handler is attached before connecting
    // so that no reply is missed. Both waits block for up to 10 s of real time.
    bool open() {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&peer, &QTcpSocket::readyRead, [this] { peerReceived += peer.readAll(); });
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(10000))
            return false;
        accepted.reset(server.nextPendingConnection());
        return accepted && peer.waitForConnected(10000);
    }

    void send(const QByteArray &bytes) {
        peer.write(bytes);
        peer.flush();
    }
};

} // namespace

class ControlHandshakeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void peerIsJudged_data();
    void peerIsJudged();
    void bytesAfterTheAcknowledgementStayInTheConnection();
};

void ControlHandshakeTest::peerIsJudged_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<qint64>("silenceMs");
    QTest::addColumn<bool>("closeAfterwards");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("token and line feed") << QList<QByteArray>{kHandshakeTestToken + '\n'} << qint64(0) << false << true;
    // Cut after ten characters, so the handshake must join two reads into one line.
    QTest::newRow("token in two pieces") << QList<QByteArray>{kHandshakeTestToken.left(10), kHandshakeTestToken.mid(10) + '\n'} << qint64(0)
                                         << false << true;
    // The fake clock moves 4999 ms before the token is sent, one millisecond short of the 5000 ms
    // row that fails.
    QTest::newRow("just inside 5 s") << QList<QByteArray>{kHandshakeTestToken + '\n'} << qint64(4999) << false << true;
    // Same length, with only the first character replaced.
    QTest::newRow("wrong token") << QList<QByteArray>{QByteArray(kHandshakeTestToken).replace(0, 1, "X") + '\n'} << qint64(0)
                                 << false << false;
    // Only a bare line feed ends the token, so a CR before it is rejected.
    QTest::newRow("carriage return before line feed")
        << QList<QByteArray>{kHandshakeTestToken + "\r\n"} << qint64(0) << false << false;
    // Anything after the line feed in the same write leads to rejection, unlike bytes sent after
    // the acknowledgement in the last test.
    QTest::newRow("extra bytes in the same write")
        << QList<QByteArray>{kHandshakeTestToken + "\n{\"id\":1,\"result\":null}\n"} << qint64(0) << false << false;
    QTest::newRow("closed before the line feed") << QList<QByteArray>{kHandshakeTestToken} << qint64(0) << true << false;
    QTest::newRow("silent for 5 s") << QList<QByteArray>{} << qint64(5000) << false << false;
}

void ControlHandshakeTest::peerIsJudged() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(qint64, silenceMs);
    QFETCH(bool, closeAfterwards);
    QFETCH(bool, accepted);

    FakeClock clock;
    Loopback loopback;
    QVERIFY(loopback.open());
    auto decision = std::make_shared<Decision>();
    // Started before the clock moves, so silenceMs counts from the start of the handshake.
    decide(*loopback.accepted, clock, decision);

    clock.advance(silenceMs);
    for (const QByteArray &piece : pieces) {
        loopback.send(piece);
        // Separate pieces reach the client as separate reads where possible.
        QTest::qWait(20);
    }
    if (closeAfterwards)
        loopback.peer.disconnectFromHost();

    QTRY_VERIFY_WITH_TIMEOUT(decision->finished, 10000);
    QCOMPARE(decision->accepted, accepted);
    if (accepted) {
        QTRY_COMPARE(loopback.peerReceived, QByteArray("OK\n"));
        QCOMPARE(loopback.accepted->state(), QAbstractSocket::ConnectedState);
    } else {
        // A rejected connection is closed on the client side at once, the peer then sees the
        // close, and it never received a reply.
        QCOMPARE(loopback.accepted->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(loopback.peer.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(loopback.peerReceived, QByteArray());
    }
}

void ControlHandshakeTest::bytesAfterTheAcknowledgementStayInTheConnection() {
    FakeClock clock;
    Loopback loopback;
    QVERIFY(loopback.open());
    auto decision = std::make_shared<Decision>();
    decide(*loopback.accepted, clock, decision);
    loopback.send(kHandshakeTestToken + '\n');
    QTRY_VERIFY(decision->finished);
    QVERIFY(decision->accepted);
    QTRY_COMPARE(loopback.peerReceived, QByteArray("OK\n"));

    // Non-ASCII bytes and a CR before the LF, which the handshake itself refuses, must now pass
    // through verbatim.
    const QByteArray line = QByteArrayLiteral("{\"id\":1,\"result\":\"\xE4\xBD\xA0\"}\r\n");
    loopback.send(line);
    QByteArray received;
    // readAll runs on each retry and its result is appended, because the line may arrive in
    // several reads.
    QTRY_VERIFY((received += loopback.accepted->readAll()).size() >= line.size());
    QCOMPARE(received, line);
    // The handshake's time limit no longer applies once it succeeded.
    clock.advance(60000);
    QCOMPARE(loopback.accepted->state(), QAbstractSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(ControlHandshakeTest)
#include "tst_control_handshake.moc"
