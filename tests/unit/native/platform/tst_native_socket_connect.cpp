// Connecting with a deadline ends at the first outcome; a refusal must not wait out the deadline.

#include "platform/socket_connect.h"
#include "service/tcp_connect_probe.h"
#include "support/async_test.h"

#include <QTcpServer>
#include <QTest>

using namespace brimlo::runtime_service;

namespace {

// A loopback port that nothing listens on: bound once by us, then released.
quint16 closedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Runs task to its end, or gives up after a bound far below the task's own hour-long deadline.
template <typename T>
std::optional<T> finishWithin(QCoro::Task<T> task, int boundMs) {
    try {
        return brimlo::testing::runTask(std::move(task), std::chrono::milliseconds(boundMs));
    } catch (const brimlo::testing::HungTask &) {
        return std::nullopt;
    }
}

} // namespace

class SocketConnectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusalEndsTheWaitAtOnce() {
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        QTcpSocket socket;
        const auto connected = finishWithin(connectWithin(socket, QStringLiteral("127.0.0.1"), port, std::chrono::hours(1)), 20000);
        QVERIFY2(connected.has_value(), "a refused connection waited for its deadline");
        QCOMPARE(*connected, false);
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);

        const auto rtt = finishWithin(measureTcpConnect(QStringLiteral("127.0.0.1"), port, std::chrono::hours(1)), 20000);
        QVERIFY2(rtt.has_value(), "a refused probe waited for its deadline");
        QCOMPARE(*rtt, std::optional<int>());
    }

    // A name nobody knows ends the probe with no time, long before its own deadline.
    void unknownNameEndsTheProbe() {
        const auto rtt = finishWithin(measureTcpConnect(QStringLiteral("no-such-node.invalid"), 443, std::chrono::hours(1)), 20000);
        QVERIFY2(rtt.has_value(), "a failed lookup waited for the probe's deadline");
        QCOMPARE(*rtt, std::optional<int>());
    }

    void listenerIsReachedAndMeasured() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket socket;
        const auto connected = finishWithin(connectWithin(socket, QStringLiteral("127.0.0.1"), server.serverPort(), std::chrono::seconds(30)), 20000);
        QCOMPARE(connected, std::optional<bool>(true));
        const auto rtt = finishWithin(measureTcpConnect(QStringLiteral("localhost"), server.serverPort(), std::chrono::seconds(30)), 20000);
        QVERIFY(rtt.has_value() && rtt->has_value());
        QVERIFY(**rtt >= 1 && **rtt <= kMaxRttMs);
    }
};

QTEST_GUILESS_MAIN(SocketConnectTest)
#include "tst_native_socket_connect.moc"
