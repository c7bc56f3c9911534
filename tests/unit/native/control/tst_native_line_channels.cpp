// Reply output to a client that reads slowly or not at all: the event loop never blocks on it,
// what the client does read arrives whole and in order, and a client that stops reading is
// dropped once a bounded amount of replies waits for it.

#include "control/socket_line_channel.h"
#include "control/stdio_line_channel.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace brimlo::runtime_service;

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

QByteArray fullLine(char fill) { return QByteArray(brimlo::maxWireLineBytes, fill); }

// Lines sent until the channel closed (or `most` lines, when it never did).
int linesUntilClosed(LineChannel &channel, QSignalSpy &closed, int most) {
    for (int sent = 1; sent <= most; ++sent) {
        channel.sendLine(fullLine(char('a' + sent)));
        QCoreApplication::processEvents();
        if (closed.count() > 0)
            return sent;
    }
    return most + 1;
}

// A connected TCP peer that never reads, with a small receive buffer.
int connectIdlePeer(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class NativeLineChannelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void slowReaderGetsEveryReplyWholeAndInOrder() {
        Pipe input;
        Pipe output;
        StdioLineChannel channel(nullptr, input.read, output.write);
        QSignalSpy closed(&channel, &LineChannel::closed);
        // Far more than a pipe holds: the rest waits in the channel while the reader lags.
        const QList<QByteArray> lines{QByteArray(1 << 20, 'x'), QByteArray("{\"id\":2}"), QByteArray(3 << 20, 'y')};
        QByteArray expected;
        for (const QByteArray &line : lines) {
            channel.sendLine(line);
            expected += line + '\n';
        }

        QByteArray received;
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        const int flags = ::fcntl(output.read, F_GETFL);
        QVERIFY(::fcntl(output.read, F_SETFL, flags | O_NONBLOCK) == 0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                ssize_t got;
                while ((got = ::read(output.read, chunk.data(), size_t(chunk.size()))) > 0)
                    received.append(chunk.constData(), got);
                return received.size() >= expected.size();
            },
            20000));
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
        QCOMPARE(closed.count(), 0);
    }

    void readerThatStopsReadingIsDropped() {
        Pipe input;
        Pipe output;
        StdioLineChannel channel(nullptr, input.read, output.write);
        QSignalSpy closed(&channel, &LineChannel::closed);
        // Four full lines may wait for the reader; the fifth is one too many.
        QCOMPARE(linesUntilClosed(channel, closed, 8), 5);
        QCOMPARE(closed.count(), 1);
        channel.sendLine("{\"id\":1}");
        QCOMPARE(closed.count(), 1);
    }

    void connectionThatStopsReadingIsDropped() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const int peer = connectIdlePeer(server.serverPort());
        QVERIFY(peer >= 0);
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *accepted = server.nextPendingConnection();
        QVERIFY(accepted);
        SocketLineChannel channel(accepted, {});
        QSignalSpy closed(&channel, &LineChannel::closed);
        channel.start();
        // The kernel takes a few megabytes of its own before anything waits in the channel.
        QVERIFY(linesUntilClosed(channel, closed, 12) <= 12);
        QCOMPARE(closed.count(), 1);
        ::close(peer);
    }
};

QTEST_GUILESS_MAIN(NativeLineChannelsTest)
#include "tst_native_line_channels.moc"
