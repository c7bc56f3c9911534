// Reading /proc/net/tcp: who holds the far end of a loopback connection, and whose listener
// sits on a port.

#include "protocol/loopback_sockets.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

#include <memory>

using namespace brimlo;

class LoopbackSocketsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowsAreRead();
    void liveLoopbackConnection();
};

void LoopbackSocketsTest::rowsAreRead() {
    // As the kernel prints them on a little-endian machine: 127.0.0.1:8080 listening, then a
    // connection from 127.0.0.1:40000, and a row too short to use.
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
        "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 4343 1 0\n"
        "   2: 0100007F:9C41\n";
    const auto rows = parseTcpSocketTable(table);
    QCOMPARE(rows.size(), std::size_t(2));
    const quint32 loopback = QHostAddress(QHostAddress::LocalHost).toIPv4Address();
    QCOMPARE(rows[0].localAddress, loopback);
    QCOMPARE(rows[0].localPort, quint16(8080));
    QCOMPARE(rows[0].state, 0x0A);
    QCOMPARE(rows[0].uid, 1000u);
    QCOMPARE(rows[0].inode, quint64(4242));
    QCOMPARE(loopbackPeerUid(rows, loopback, 40000, loopback, 8080), std::optional<uint>(65534));
    // The listener is no connection's peer, and an unknown port has none.
    QCOMPARE(loopbackPeerUid(rows, loopback, 8080, 0, 0), std::nullopt);
    QCOMPARE(loopbackPeerUid(rows, loopback, 40001, loopback, 8080), std::nullopt);
}

void LoopbackSocketsTest::liveLoopbackConnection() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    QVERIFY(peer.waitForConnected(10000));

    const auto table = readTcpSocketTable();
    const quint32 loopback = QHostAddress(QHostAddress::LocalHost).toIPv4Address();
    QCOMPARE(loopbackPeerUid(table, loopback, accepted->peerPort(), loopback, accepted->localPort()),
             std::optional<uint>(::getuid()));

    QCOMPARE(listenersOnPortBelongTo(table, loopback, server.serverPort(), QCoreApplication::applicationPid()), true);
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(other.waitForStarted(10000));
    QCOMPARE(listenersOnPortBelongTo(table, loopback, server.serverPort(), other.processId()), false);
    other.kill();
    other.waitForFinished(10000);
    // No listener at all is no proof of anything.
    server.close();
    QCOMPARE(listenersOnPortBelongTo(readTcpSocketTable(), loopback, server.serverPort(),
                                     QCoreApplication::applicationPid()),
             false);
}

QTEST_GUILESS_MAIN(LoopbackSocketsTest)
#include "tst_loopback_sockets.moc"
