// Who gets to run the handshake on the control port: a process of another local user is turned
// away before it can learn anything, even when it knows the token.

#include "runtime/supervisor/control_connection_wait.h"

#include "handshake_test_token.h"
#include "support/fake_clock.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

using namespace brimlo;
using brimlo::testing::FakeClock;
using brimlo::testing::kHandshakeTestToken;

namespace {

constexpr uid_t kNobody = 65534;

// What the other user's process saw.
enum PeerOutcome { turnedAway = 0, heardSomething = 1, leftWaiting = 2, couldNotConnect = 3 };

// Runs in a forked child as uid `uid`: connects, sends the token, and reports whether any byte
// came back before the connection ended. Only system calls after fork.
[[noreturn]] void playOtherUser(quint16 port, uid_t uid) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(couldNotConnect);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        ::_exit(couldNotConnect);
    const QByteArray line = kHandshakeTestToken + '\n';
    if (::write(fd, line.constData(), size_t(line.size())) != line.size())
        ::_exit(couldNotConnect);
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 5000) <= 0)
        ::_exit(leftWaiting);
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) > 0 ? heardSomething : turnedAway);
}

struct Waiting {
    bool finished = false;
    std::unique_ptr<QTcpSocket> connection;
};

QCoro::Task<void> startProcess(ChildProcess &process, std::shared_ptr<bool> started) {
    QCoro::Task<void> starting = process.start();
    co_await std::move(starting);
    *started = true;
}

QCoro::Task<void> awaitService(QTcpServer &server, ChildProcess &launcher, Clock &clock, std::shared_ptr<Waiting> out) {
    try {
        QCoro::Task<std::unique_ptr<QTcpSocket>> waiting = awaitControlConnection(server, launcher, kHandshakeTestToken, clock);
        out->connection = co_await std::move(waiting);
    } catch (...) {
    }
    out->finished = true;
}

} // namespace

class ControlPeerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void otherUserWithTheTokenGetsNothing();
};

void ControlPeerTest::otherUserWithTheTokenGetsNothing() {
    if (::geteuid() != 0)
        QSKIP("playing another local user needs the rights to become one");

    FakeClock clock;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ChildProcess launcher(QStringLiteral("sleep"), {QStringLiteral("60")});
    auto started = std::make_shared<bool>(false);
    startProcess(launcher, started);
    QTRY_VERIFY(*started);
    auto waiting = std::make_shared<Waiting>();
    awaitService(server, launcher, clock, waiting);

    const pid_t other = ::fork();
    if (other == 0)
        playOtherUser(server.serverPort(), kNobody);
    QVERIFY(other > 0);
    int status = -1;
    bool reaped = false;
    // The check runs more than once; a reaped child answers only the first time.
    QTRY_VERIFY_WITH_TIMEOUT(reaped = reaped || ::waitpid(other, &status, WNOHANG) == other, 10000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(turnedAway));
    QVERIFY(!waiting->finished);

    // The client's own service still gets in.
    QTcpSocket service;
    QByteArray acknowledgement;
    connect(&service, &QTcpSocket::readyRead, this, [&] { acknowledgement += service.readAll(); });
    service.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(service.waitForConnected(10000));
    service.write(kHandshakeTestToken + '\n');
    QTRY_VERIFY(waiting->finished);
    QVERIFY(waiting->connection);
    QTRY_COMPARE(acknowledgement, QByteArray("OK\n"));
}

QTEST_GUILESS_MAIN(ControlPeerTest)
#include "tst_control_peer.moc"
