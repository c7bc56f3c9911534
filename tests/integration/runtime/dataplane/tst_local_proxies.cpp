// The data plane over real loopback sockets: curl through both proxies, routing, the plan's
// limit, refusals of malformed requests, UDP ASSOCIATE and a taken port.

#include "dataplane/data_plane.h"
#include "dataplane/routing/direct_outbound.h"
#include "support/loopback_http_server.h"
#include "support/routed_names.h"

#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace brimlo::runtime_service;
using brimlo::testing::kExitOnlyName;

namespace {

constexpr int kWaitMs = 30000;

// Outcome of one curl run; exitCode stays -1 when curl did not finish in time or did not exit
// normally.
struct CurlRun {
    int exitCode = -1;
    QByteArray body;
};

// Builds the command as "-sS --max-time 20 <arguments>": the prepend puts --max-time in front, the
// insert at index 1 places 20 right after it, and the last prepend puts -sS before both.
CurlRun curl(QStringList arguments) {
    QProcess process;
    arguments.prepend(QStringLiteral("--max-time"));
    arguments.insert(1, QStringLiteral("20"));
    arguments.prepend(QStringLiteral("-sS"));
    process.start(QStringLiteral("curl"), arguments);
    // curl's own 20 s limit normally ends it first; the 30 s wait also covers process start-up,
    // and if it still runs out the default CurlRun with -1 is returned.
    if (!process.waitForFinished(kWaitMs))
        return {};
    // An abnormal exit becomes -1, so it can never match the expected codes 0 or 7.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

// Every plane built here gets a fresh DirectOutbound per call of the factory, ignoring the
// outbound socket options it is handed.
DataPlane makeDataPlane() {
    return DataPlane([](asio::io_context &io, std::shared_ptr<NameResolver> resolver,
                        const OutboundSocketOptions &) -> std::unique_ptr<Outbound> {
        return std::make_unique<DirectOutbound>(
            io, std::make_shared<HostNetworks>([](const std::string &) { return false; }), resolver,
            FixedNames{{kExitOnlyName, asio::ip::make_address("127.0.0.1")}});
    });
}

// Port 0 lets the OS pick each listener's port; the real ports come back in ProxyPorts from start.
// The policy pairs the mode with a default-constructed DirectRules.
DataPlaneSettings freePorts(RoutingMode mode = RoutingMode::Smart) {
    DataPlaneSettings settings;
    settings.socksPort = 0;
    settings.httpPort = 0;
    settings.policy = {mode, std::make_shared<const DirectRules>()};
    return settings;
}

// A blocking loopback socket with a receive time-out, for speaking the protocols by hand.
class RawClient {
public:
    // The 10 s receive time-out bounds every blocking recv, so a missing reply fails an assertion
    // instead of hanging the test. Datagram sockets are not connected and the port is then unused;
    // they are addressed per send with sendto.
    explicit RawClient(std::uint16_t port, int type = SOCK_STREAM) {
        m_fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        timeval timeout{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        if (type == SOCK_STREAM) {
            const sockaddr_in address = loopback(port);
            m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        }
    }
    // Closes the socket when the client leaves scope, which also ends any connection the test did
    // not close itself.
    ~RawClient() { ::close(m_fd); }

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    bool connected() const { return m_connected; }
    void send(const QByteArray &bytes) { ::send(m_fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL); }
    // Everything until the peer closes (or the time-out).
    QByteArray readToEnd() {
        QByteArray all;
        char buffer[4096];
        ssize_t n;
        // Stops on 0 (peer closed) or -1 (the 10 s time-out or an error); what arrived before
        // either is kept.
        while ((n = ::recv(m_fd, buffer, sizeof(buffer), 0)) > 0)
            all.append(buffer, n);
        return all;
    }
    // Returns fewer than size bytes when the peer closes or the time-out passes; callers compare
    // against exact expected bytes, so a short read fails that comparison.
    QByteArray readExactly(int size) {
        QByteArray all;
        char buffer[4096];
        while (all.size() < size) {
            // Asks for no more than what is still missing, so bytes after the wanted message stay
            // in the socket for the next read.
            const ssize_t n = ::recv(m_fd, buffer, std::size_t(std::min<int>(size - int(all.size()), 4096)), 0);
            if (n <= 0)
                break;
            all.append(buffer, n);
        }
        return all;
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// Turns hex text into raw bytes for hand-written protocol messages.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

} // namespace

class LocalProxiesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void curlFetchesThroughBothProxies_data() {
        QTest::addColumn<QString>("proxy"); // socks or http
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QByteArray>("body");

        const QByteArray chunked(5000, 'y');
        // With socks5h curl hands the name to the proxy; with socks5 curl resolves it and sends an
        // address.
        QTest::newRow("socks5h, name resolved by the proxy") << "socks5h" << QStringList() << "localhost"
                                                             << QStringList{"/hello"} << QByteArray("hello");
        QTest::newRow("socks5, address target") << "socks5" << QStringList() << "127.0.0.1" << QStringList{"/hello"}
                                                << QByteArray("hello");
        QTest::newRow("socks5h, routed name") << "socks5h" << QStringList() << kExitOnlyName << QStringList{"/bytes/300000"}
                                              << QByteArray(300000, 'x');
        // Past the first mebibyte a direction between plain sockets moves bytes through a pipe.
        QTest::newRow("socks5, bulk past the switch to splice")
            << "socks5" << QStringList() << "127.0.0.1" << QStringList{"/bytes/6000000"} << QByteArray(6000000, 'x');
        QTest::newRow("http, forwarded") << "http" << QStringList() << "127.0.0.1" << QStringList{"/hello"}
                                         << QByteArray("hello");
        QTest::newRow("http, forwarded, chunked reply") << "http" << QStringList() << "127.0.0.1"
                                                        << QStringList{"/chunked/5000"} << chunked;
        QTest::newRow("http, keep-alive across requests")
            << "http" << QStringList() << kExitOnlyName << QStringList{"/hello", "/chunked/5000", "/hello"}
            << QByteArray("hello" + chunked + "hello");
        QTest::newRow("http, CONNECT") << "http" << QStringList{"--proxytunnel"} << kExitOnlyName
                                       << QStringList{"/bytes/200000"} << QByteArray(200000, 'x');
    }
    // Each row fetches its URLs through one proxy and checks the body, the byte counters and, for
    // plain HTTP forwarding, the origin's request count.
    void curlFetchesThroughBothProxies() {
        QFETCH(QString, proxy);
        QFETCH(QStringList, options);
        QFETCH(QString, host);
        QFETCH(QStringList, paths);
        QFETCH(QByteArray, body);
        brimlo::test::LoopbackHttpServer server;
        DataPlane plane = makeDataPlane();
        const auto started = plane.start(freePorts());
        QVERIFY(std::holds_alternative<ProxyPorts>(started));
        const ProxyPorts ports = std::get<ProxyPorts>(started);

        // The proxy column selects which listener curl uses.
        const quint16 proxyPort = proxy == QLatin1String("http") ? ports.http : ports.socks;
        QStringList arguments = options;
        arguments << QStringLiteral("-x") << QStringLiteral("%1://127.0.0.1:%2").arg(proxy).arg(proxyPort);
        // Several URLs in one curl call let curl reuse one proxy connection, which the keep-alive
        // row relies on; their bodies arrive concatenated.
        for (const QString &path : paths)
            arguments << QStringLiteral("http://%1:%2%3").arg(host).arg(server.port()).arg(path);
        const CurlRun run = curl(arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.body, body);

        // The relay counts a write once it completes, which can be after curl has read it and left.
        QTRY_VERIFY(plane.snapshot().downlinkBytes >= std::uint64_t(body.size()) && plane.snapshot().uplinkBytes > 0);
        // Only the name the exit alone knows went through the route.
        if (host == QLatin1String(kExitOnlyName))
            QTRY_VERIFY(plane.snapshot().routedDownlinkBytes > 0);
        else
            QCOMPARE(plane.snapshot().routedDownlinkBytes, std::uint64_t(0));
        // Only plain forwarded HTTP is checked here: each path must reach the origin as its own
        // request, one per URL.
        if (proxy == QLatin1String("http") && options.isEmpty())
            QCOMPARE(server.requestsServed(), int(paths.size()));
    }

    // After stop the SOCKS port must no longer accept, so curl fails at connect and the origin
    // sees nothing.
    void stoppedProxiesRefuseClients() {
        brimlo::test::LoopbackHttpServer server;
        DataPlane plane = makeDataPlane();
        const ProxyPorts ports = std::get<ProxyPorts>(plane.start(freePorts()));
        plane.stop();
        const CurlRun run = curl({QStringLiteral("-x"), QStringLiteral("socks5h://127.0.0.1:%1").arg(ports.socks),
                                  QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port())});
        QCOMPARE(run.exitCode, 7); // could not connect to the proxy
        QCOMPARE(server.requestsServed(), 0);
    }

    // Smart mode keeps loopback direct; after reconfigure to Global on the running plane, loopback
    // still stays direct while the exit-only name goes through the route.
    void globalRoutingSendsAllButLoopbackThroughTheRoute() {
        brimlo::test::LoopbackHttpServer server;
        DataPlane plane = makeDataPlane();
        const ProxyPorts ports = std::get<ProxyPorts>(plane.start(freePorts(RoutingMode::Smart)));
        const QString proxy = QStringLiteral("socks5h://127.0.0.1:%1").arg(ports.socks);
        QCOMPARE(curl({QStringLiteral("-x"), proxy, QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port())}).exitCode, 0);
        QCOMPARE(plane.snapshot().routedDownlinkBytes, 0u);

        plane.reconfigure(freePorts(RoutingMode::Global));
        QCOMPARE(curl({QStringLiteral("-x"), proxy, QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port())}).exitCode, 0);
        QCOMPARE(plane.snapshot().routedDownlinkBytes, 0u); // loopback stays direct
        QCOMPARE(curl({QStringLiteral("-x"), proxy, QStringLiteral("http://%1:%2/hello").arg(kExitOnlyName).arg(server.port())})
                     .exitCode,
                 0);
        QVERIFY(plane.snapshot().routedDownlinkBytes > 0);
    }

    // Worked numbers: kRate is 4 MiB/s = 4194304 bytes/s, perStep = 4194304 × 50 / 1000 = 209715
    // (integer division drops .2), granted = 209715 × 20 = 4194300, and curl asks for four times
    // that.
    void planLimitHoldsOnABulkTransfer() {
        // The limit runs on a fake clock that the test moves in steps no longer than the largest
        // burst: what the route carried must follow the plan time that passed, within 10 %,
        // however fast the sockets are.
        constexpr std::uint64_t kRate = 4 << 20; // bytes per second
        constexpr auto kStep = std::chrono::milliseconds(50);
        constexpr int kSteps = 20;
        const std::uint64_t perStep = kRate * std::uint64_t(kStep.count()) / 1000;
        const std::uint64_t granted = perStep * kSteps;
        // Shared with the clock lambda and atomic because the plane reads the clock on its own
        // thread while the test advances it.
        auto elapsed = std::make_shared<std::atomic<std::int64_t>>(0); // nanoseconds of plan time
        brimlo::test::LoopbackHttpServer server;
        DataPlane plane = makeDataPlane();
        DataPlaneSettings settings = freePorts(RoutingMode::Global);
        settings.routeBytesPerSecond = kRate;
        // The limit's clock stands still until the test adds to elapsed, so sending speed cannot
        // depend on how fast the machine is.
        settings.limitClock = [elapsed] {
            return TokenBucket::Clock::time_point(std::chrono::hours(1)) + std::chrono::nanoseconds(elapsed->load());
        };
        const ProxyPorts ports = std::get<ProxyPorts>(plane.start(settings));

        QProcess download; // far more than the plan time allows; ended below
        download.start(QStringLiteral("curl"),
                       {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-x"),
                        QStringLiteral("socks5h://127.0.0.1:%1").arg(ports.socks),
                        QStringLiteral("http://%1:%2/bytes/%3").arg(kExitOnlyName).arg(server.port()).arg(granted * 4)});
        QVERIFY(download.waitForStarted(kWaitMs));
        const auto carried = [&plane] { return plane.snapshot().routedDownlinkBytes; };
        // Nothing has been granted by time yet, so this only waits until routed bytes start
        // moving.
        QTRY_VERIFY_WITH_TIMEOUT(carried() > 0, kWaitMs); // the first read needs no time at all
        for (int step = 1; step <= kSteps; ++step) {
            elapsed->fetch_add(std::chrono::nanoseconds(kStep).count());
            // Bytes owed after this many steps; step 3, for example, owes 3 × 209715 = 629145.
            const std::uint64_t due = perStep * std::uint64_t(step);
            QTRY_VERIFY_WITH_TIMEOUT(carried() >= due, kWaitMs);
            // A reader may take one read's worth before it pays: far less than a tenth of the total.
            QVERIFY2(carried() <= due + granted / 10,
                     qPrintable(QStringLiteral("%1 bytes after %2 of %3 bytes were due").arg(carried()).arg(due).arg(granted)));
        }
        // curl asked for 4 × granted but the clock only ever allowed granted, so a download that
        // ended early would mean the limit failed to hold.
        QVERIFY(download.state() == QProcess::Running); // the limit, not the end of the data, set the pace
        // Killing curl drops the connection; the plane is stopped when it goes out of scope.
        download.kill();
        download.waitForFinished(kWaitMs);
    }

    // Each row is a request one proxy must refuse and the bytes its reply starts with; only that
    // prefix is checked.
    void malformedRequestsGetTheProtocolsRefusal_data() {
        QTest::addColumn<bool>("socks");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply"); // what the reply starts with

        QTest::newRow("SOCKS4 client") << true << hex("04010050") + QByteArray(4, '\0') + QByteArray(1, '\0') << hex("005b");
        QTest::newRow("no method without authentication") << true << hex("050102") << hex("05ff");
        QTest::newRow("BIND command") << true << hex("050100" "05020001" "7f000001" "0050") << hex("0500" "0507");
        QTest::newRow("unknown address type") << true << hex("050100" "05010009" "00") << hex("0500" "0508");
        QTest::newRow("empty domain name") << true << hex("050100" "05010003" "00" "0050") << hex("0500" "0504");
        QTest::newRow("HTTP garbage") << false << QByteArray("\x16\x03\x01 hello\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("HTTP origin-form request") << false << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n")
                                                  << QByteArray("HTTP/1.1 400 ");
        QTest::newRow("HTTP https URL in the clear") << false << QByteArray("GET https://a/ HTTP/1.1\r\n\r\n")
                                                     << QByteArray("HTTP/1.1 400 ");
        // 40000 header bytes, for a proxy that must answer 431 instead of buffering the whole
        // head.
        QTest::newRow("HTTP head too large") << false << "GET http://a/ HTTP/1.1\r\nX: " + QByteArray(40000, 'a')
                                             << QByteArray("HTTP/1.1 431 ");
        QTest::newRow("HTTP smuggling framing") << false
                                                << QByteArray("POST http://127.0.0.1:1/ HTTP/1.1\r\nContent-Length: 1\r\n"
                                                              "Transfer-Encoding: chunked\r\n\r\n")
                                                << QByteArray("HTTP/1.1 400 ");
    }
    // A refused client must not affect others: after the refusal, curl through the same proxy must
    // still fetch the body.
    void malformedRequestsGetTheProtocolsRefusal() {
        QFETCH(bool, socks);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        brimlo::test::LoopbackHttpServer server;
        DataPlane plane = makeDataPlane();
        const ProxyPorts ports = std::get<ProxyPorts>(plane.start(freePorts()));

        RawClient client(socks ? ports.socks : ports.http);
        QVERIFY(client.connected());
        client.send(request);
        // Returns when the proxy closes after refusing, or after the 10 s time-out with whatever
        // arrived.
        const QByteArray answer = client.readToEnd(); // the proxy closes after refusing
        // On failure the message shows at most the first 64 bytes of the answer as hex.
        QVERIFY2(answer.startsWith(reply), answer.left(64).toHex().constData());

        // Other clients are served as before.
        const CurlRun run = curl({QStringLiteral("-x"),
                                  QStringLiteral("%1://127.0.0.1:%2").arg(socks ? "socks5h" : "http").arg(socks ? ports.socks : ports.http),
                                  QStringLiteral("http://127.0.0.1:%1/hello").arg(server.port())});
        QCOMPARE(run.body, QByteArray("hello"));
    }

    void unreachableTargetsGetTheMatchingReply_data() {
        QTest::addColumn<bool>("socks");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("SOCKS5: connection refused") << true << hex("0505");
        QTest::newRow("HTTP: bad gateway") << false << QByteArray("HTTP/1.1 502 ");
    }
    // Listening and closing again yields a loopback port that has just been free, so a connect to
    // it is expected to be refused.
    void unreachableTargetsGetTheMatchingReply() {
        QFETCH(bool, socks);
        QFETCH(QByteArray, expected);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        DataPlane plane = makeDataPlane();
        const ProxyPorts ports = std::get<ProxyPorts>(plane.start(freePorts()));
        RawClient client(socks ? ports.socks : ports.http);
        if (socks) {
            client.send(hex("050100"));
            QCOMPARE(client.readExactly(2), hex("0500"));
            // The target port goes in as two bytes, high byte first; port 40000, for example,
            // becomes 0x9C then 0x40.
            client.send(hex("05010001" "7f000001") + QByteArray(1, char(deadPort >> 8)) + QByteArray(1, char(deadPort & 0xFF)));
        } else {
            client.send(QStringLiteral("GET http://127.0.0.1:%1/ HTTP/1.1\r\n\r\n").arg(deadPort).toLatin1());
        }
        QVERIFY(client.readToEnd().startsWith(expected));
    }

    // The echo thread answers exactly one datagram, sending it back to whoever sent it, then
    // exits.
    void udpAssociateCarriesDatagrams() {
        // A UDP echo server standing in for a DNS server.
        const int echo = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in echoAddress = RawClient::loopback(0);
        socklen_t length = sizeof(echoAddress);
        // Binding to port 0 followed by getsockname fills echoAddress with the port the OS chose.
        QCOMPARE(::bind(echo, reinterpret_cast<sockaddr *>(&echoAddress), sizeof(echoAddress)), 0);
        ::getsockname(echo, reinterpret_cast<sockaddr *>(&echoAddress), &length);
        std::thread echoThread([echo] {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t n = ::recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n > 0)
                ::sendto(echo, buffer, std::size_t(n), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
        });

        DataPlane plane = makeDataPlane();
        const ProxyPorts ports = std::get<ProxyPorts>(plane.start(freePorts()));
        RawClient control(ports.socks);
        control.send(hex("050100"));
        QCOMPARE(control.readExactly(2), hex("0500"));
        control.send(hex("05030001" "00000000" "0000"));
        // The reply is 10 bytes long; the code reads the relay's port from its last two, high byte
        // first.
        const QByteArray reply = control.readExactly(10);
        QCOMPARE(reply.left(4), hex("05000001"));
        const quint16 relayPort = quint16((quint8(reply[8]) << 8) | quint8(reply[9]));

        // A separate UDP socket; the port given is ignored for datagram sockets.
        RawClient udp(0, SOCK_DGRAM);
        const QByteArray query = QByteArray("\x12\x34 a DNS query", 15);
        // Header and target address for the echo server, followed below by its port high byte
        // first; the answer must come back with this same header in front of the query.
        QByteArray datagram = hex("000000" "01" "7f000001");
        datagram.append(char(ntohs(echoAddress.sin_port) >> 8)).append(char(ntohs(echoAddress.sin_port) & 0xFF));
        const sockaddr_in relay = RawClient::loopback(relayPort);
        ::sendto(udp.fd(), (datagram + query).constData(), std::size_t(datagram.size() + query.size()), 0,
                 reinterpret_cast<const sockaddr *>(&relay), sizeof(relay));
        char buffer[2048];
        // Blocks for at most the 10 s receive time-out; on failure got is -1 and the comparison
        // below sees an empty array.
        const ssize_t got = ::recv(udp.fd(), buffer, sizeof(buffer), 0);
        echoThread.join();
        ::close(echo);
        QCOMPARE(QByteArray(buffer, int(std::max<ssize_t>(got, 0))), datagram + query);
        // The query passed through the relay, so it must count toward uplink bytes.
        QVERIFY(plane.snapshot().uplinkBytes >= std::uint64_t(query.size()));
    }

    // occupant keeps its port taken; probe only finds a free port and releases it for the SOCKS
    // listener.
    void takenPortFailsTheStartAndLeavesNothingOpen() {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 freePort = probe.serverPort();
        probe.close();

        DataPlane plane = makeDataPlane();
        DataPlaneSettings settings = freePorts();
        // Start must fail on the second listener, then close the first, leaving the plane stopped.
        settings.socksPort = freePort;             // opens first...
        settings.httpPort = occupant.serverPort(); // ...then this one fails
        const auto started = plane.start(settings);
        QVERIFY(std::holds_alternative<ListenFailure>(started));
        const ListenFailure failure = std::get<ListenFailure>(started);
        QCOMPARE(QString::fromLatin1(failure.proxy), QStringLiteral("http"));
        QCOMPARE(failure.port, occupant.serverPort());
        QVERIFY2(failure.error == asio::error::address_in_use, failure.error.message().c_str());
        QVERIFY(!plane.running());
        // Listening again on freePort succeeds only if the SOCKS listener the failed start opened
        // has been closed.
        QVERIFY2(probe.listen(QHostAddress::LocalHost, freePort), "the SOCKS5 listener was left open");
    }

    // The origin's read loop ends only when the proxy passes on the client's SHUT_WR; otherwise it
    // blocks and the client's readToEnd gives up after its 10 s time-out.
    void halfCloseReachesTheOtherSide() {
        // The origin reads until the client has finished sending, then answers and closes.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = RawClient::loopback(0);
        socklen_t length = sizeof(address);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        QCOMPARE(::listen(listener, 1), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        QByteArray originReceived;
        // originReceived is written only by this thread and read only after join, so no lock is
        // needed.
        std::thread origin([listener, &originReceived] {
            const int peer = ::accept(listener, nullptr, nullptr);
            char buffer[256];
            ssize_t n;
            while ((n = ::recv(peer, buffer, sizeof(buffer), 0)) > 0)
                originReceived.append(buffer, n);
            const char answer[] = "answer after the client's end";
            ::send(peer, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
            ::close(peer);
        });

        DataPlane plane = makeDataPlane();
        const ProxyPorts ports = std::get<ProxyPorts>(plane.start(freePorts()));
        RawClient client(ports.socks);
        client.send(hex("050100"));
        QCOMPARE(client.readExactly(2), hex("0500"));
        const quint16 port = ntohs(address.sin_port);
        client.send(hex("05010001" "7f000001") + QByteArray(1, char(port >> 8)) + QByteArray(1, char(port & 0xFF)));
        // The 10-byte CONNECT reply must be read out before the data; only its first two bytes are
        // checked.
        QCOMPARE(client.readExactly(10).left(2), hex("0500"));
        client.send("request");
        ::shutdown(client.fd(), SHUT_WR);
        const QByteArray answer = client.readToEnd();
        origin.join();
        ::close(listener);
        QCOMPARE(originReceived, QByteArray("request"));
        // The answer arrived only after the origin saw the end of the request, so the half-close
        // made it through the proxy in that direction.
        QCOMPARE(answer, QByteArray("answer after the client's end"));
    }
};

QTEST_GUILESS_MAIN(LocalProxiesTest)
#include "tst_local_proxies.moc"
