// The capture's DNS pieces on their own: the message codec (known messages read, a table of
// malformed ones refused with the fault named, replies built and read back), the memory of names
// (bounded, TTL-aware, newest answer wins), the sniffer of TLS and HTTP names, and the machine's
// own resolvers read from resolv.conf.

#include "capture/tun/dns_memory.h"
#include "capture/tun/dns_message.h"
#include "capture/tun/dns_upstream.h"
#include "capture/tun/name_sniffer.h"

#include <QTemporaryDir>
#include <QTest>

using namespace brimlo::tun;
using namespace brimlo::tun::dns;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Concatenation that takes `a` by value and appends to it, so the builders below can chain with
// `+`.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Big-endian, as DNS and TLS store them: u16(0x1d) gives {0x00, 0x1d}.
Bytes u16(std::uint16_t v) {
    return {std::uint8_t(v >> 8), std::uint8_t(v)};
}

// The 12-byte DNS header: id, flags, then the question, answer, authority and additional counts.
Bytes header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0,
             std::uint16_t ar = 0) {
    return u16(id) + u16(flags) + u16(qd) + u16(an) + u16(ns) + u16(ar);
}

// Wire form of a dotted name, as length-prefixed labels ending in a zero byte: "a.example" gives
// {1,'a',7,'e','x','a','m','p','l','e',0}, and an empty string gives just {0}.
Bytes name(std::string_view dotted) {
    Bytes out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t end = dotted.find('.', start);
        if (end == std::string_view::npos)
            end = dotted.size();
        out.push_back(std::uint8_t(end - start));
        out = out + text(dotted.substr(start, end - start));
        start = end + 1;
    }
    out.push_back(0);
    return out;
}

// A question entry: name, type, then class IN.
Bytes question(std::string_view dotted, std::uint16_t type = kTypeA) {
    return name(dotted) + u16(type) + u16(kClassIn);
}

// A resource record: owner, type, class, the 32-bit TTL as two 16-bit halves (300 gives
// 0,0,1,0x2C), data length, then the data.
Bytes record(const Bytes &owner, std::uint16_t type, const Bytes &data, std::uint32_t ttl = 300) {
    return owner + u16(type) + u16(kClassIn) + u16(std::uint16_t(ttl >> 16)) + u16(std::uint16_t(ttl)) +
           u16(std::uint16_t(data.size())) + data;
}

// A compression pointer to offset 12, just after the header, where the first question's name
// begins.
const Bytes kPointerToQuestion{0xC0, 0x0C};

QByteArray q(const Bytes &bytes) {
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

Bytes b(const QByteArray &bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// A ClientHello whose extensions hold `extensions`, in one record.
Bytes clientHello(const Bytes &extensions) {
    // ClientHello body: a two-byte version, 32 random bytes, an empty session id, one cipher
    // suite, one compression method, then the extensions with their length.
    const Bytes body = u16(0x0303) + Bytes(32, 7) + Bytes{0} + u16(2) + u16(0x1301) + Bytes{1, 0} +
                       u16(std::uint16_t(extensions.size())) + extensions;
    // Handshake header: type 1 and a three-byte length whose high byte is zero.
    const Bytes handshake = Bytes{1, 0} + u16(std::uint16_t(body.size())) + body;
    // Record header: content type, version, then the two-byte length of the handshake.
    return Bytes{0x16, 3, 1} + u16(std::uint16_t(handshake.size())) + handshake;
}

// A server-name extension (type 0) whose list holds one entry of name type 0 with `host` as given.
Bytes serverNameExtension(std::string_view host) {
    const Bytes entry = Bytes{0} + u16(std::uint16_t(host.size())) + text(host);
    const Bytes list = u16(std::uint16_t(entry.size())) + entry;
    return u16(0) + u16(std::uint16_t(list.size())) + list;
}

} // namespace

class TunDnsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Offsets: header 0–11, the 13-byte question name 12–24, type and class to 28. The CNAME
    // record then starts at 29, and its data starts at 41, so pointer {0xC0, 41} names the CNAME's
    // target cdn.example.
    void readsAnswers() {
        // www.example CNAME cdn.example (pointing into the CNAME's own data), A 203.0.113.80.
        const Bytes cname = name("cdn.example");
        const Bytes message = header(0x4242, 0x8180, 1, 3) + question("WWW.Example") +
                              record(kPointerToQuestion, kTypeCname, cname, 100) +
                              record({0xC0, 41}, kTypeA, {203, 0, 113, 80}, 60) +
                              record({0xC0, 41}, kTypeAaaa, Bytes(15, 0) + Bytes{1}, 30);
        Message parsed;
        QCOMPARE(parseMessage(message, parsed), DnsError::none);
        QCOMPARE(parsed.id, std::uint16_t(0x4242));
        QVERIFY(parsed.isResponse());
        QCOMPARE(parsed.questions.size(), std::size_t(1));
        // The name is compared in lower case, while `spelled` keeps the case as sent.
        QCOMPARE(parsed.questions[0].name, std::string("www.example"));
        QCOMPARE(parsed.questions[0].spelled, std::string("WWW.Example"));
        QCOMPARE(parsed.answers.size(), std::size_t(3));
        QCOMPARE(parsed.answers[0].target, std::string("cdn.example"));
        QCOMPARE(parsed.answers[1].name, std::string("cdn.example"));
        QCOMPARE(parsed.answers[1].address, std::optional(asio::ip::make_address("203.0.113.80")));
        QCOMPARE(parsed.answers[1].ttl, std::uint32_t(60));
        // Fifteen zero bytes then 1 read as ::1.
        QCOMPARE(parsed.answers[2].address, std::optional(asio::ip::make_address("::1")));
    }

    void refusesMalformed_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("error");
        // A query header announcing one question and no records; the rows append whatever follows
        // it.
        const Bytes query = header(1, 0x0100, 1, 0);
        // Five bytes, fewer than the 12 a header needs.
        QTest::newRow("shorter than a header") << q({0, 1, 1, 0, 0}) << int(DnsError::truncated);
        QTest::newRow("question announced, none there") << q(query) << int(DnsError::truncated);
        QTest::newRow("name runs past the end") << q(query + Bytes{5, 'a', 'b'}) << int(DnsError::truncated);
        QTest::newRow("no type and class") << q(query + name("a.example")) << int(DnsError::truncated);
        // Offset 12 points to offset 12, the very name being read.
        QTest::newRow("pointer to itself") << q(query + kPointerToQuestion + u16(1) + u16(1)) << int(DnsError::badPointer);
        // Points to offset 32, past the name that uses it; the 20 padding bytes make sure the
        // target exists, so it is the direction that is refused.
        QTest::newRow("pointer forward")
            << q(query + Bytes{0xC0, 0x20} + u16(1) + u16(1) + Bytes(20, 0)) << int(DnsError::badPointer);
        // Label "a" at offset 12, then a pointer back to 12, which reads "a" again forever.
        QTest::newRow("loop through a label")
            << q(query + Bytes{1, 'a', 0xC0, 0x0C} + u16(1) + u16(1)) << int(DnsError::badPointer);
        QTest::newRow("half a pointer") << q(query + Bytes{0xC0}) << int(DnsError::truncated);
        QTest::newRow("extended label type") << q(query + Bytes{0x40, 1} + u16(1) + u16(1)) << int(DnsError::badLabel);
        QTest::newRow("dot inside a label") << q(query + Bytes{3, 'a', '.', 'b', 0} + u16(1) + u16(1)) << int(DnsError::badLabel);
        // Five 63-byte labels take 5 × 64 = 320 bytes, plus the final zero makes 321, over the 255
        // limit.
        Bytes longName;
        for (int label = 0; label < 5; ++label)
            longName = longName + Bytes{63} + Bytes(63, 'a');
        QTest::newRow("name over 255 bytes") << q(query + longName + Bytes{0} + u16(1) + u16(1)) << int(DnsError::nameTooLong);
        QTest::newRow("bytes after the last record") << q(query + question("a.example") + Bytes{0}) << int(DnsError::trailingBytes);
        QTest::newRow("answer announced, none there") << q(header(1, 0x8180, 1, 1) + question("a.example")) << int(DnsError::truncated);
        // The record's data length says 4, but only 2 bytes follow.
        QTest::newRow("record data past the end")
            << q(header(1, 0x8180, 1, 1) + question("a.example") + kPointerToQuestion + u16(1) + u16(1) + u16(0) + u16(0) + u16(4) + Bytes{1, 2})
            << int(DnsError::truncated);
        QTest::newRow("A of three bytes")
            << q(header(1, 0x8180, 1, 1) + question("a.example") + record(kPointerToQuestion, kTypeA, {1, 2, 3}))
            << int(DnsError::badRecord);
        QTest::newRow("AAAA of four bytes")
            << q(header(1, 0x8180, 1, 1) + question("a.example", kTypeAaaa) + record(kPointerToQuestion, kTypeAaaa, {1, 2, 3, 4}))
            << int(DnsError::badRecord);
        // The CNAME data ends before its name's terminating zero; the zero right after the record
        // is outside the data, so this is a bad record rather than a truncated message.
        QTest::newRow("CNAME name past its data")
            << q(header(1, 0x8180, 1, 1) + question("a.example") + record(kPointerToQuestion, kTypeCname, {3, 'c', 'd', 'n'}) + Bytes{0})
            << int(DnsError::badRecord);
        // The CNAME data is a complete name (a pointer) followed by one extra byte.
        QTest::newRow("CNAME with bytes after its name")
            << q(header(1, 0x8180, 1, 1) + question("a.example") + record(kPointerToQuestion, kTypeCname, kPointerToQuestion + Bytes{0}))
            << int(DnsError::badRecord);
        // An additional record with the root owner and type 41, cut off after its type.
        QTest::newRow("additional record cut short")
            << q(header(1, 0x0100, 1, 0, 0, 1) + question("a.example") + Bytes{0} + u16(41)) << int(DnsError::truncated);
    }

    void refusesMalformed() {
        QFETCH(QByteArray, message);
        QFETCH(int, error);
        Message parsed;
        QCOMPARE(int(parseMessage(b(message), parsed)), error);
    }

    // The reply keeps only the addresses of the family asked for, in the order given; MX (type 15)
    // and NXDOMAIN both get no answers.
    void buildsReplies_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("A keeps IPv4 only") << int(kTypeA) << int(rcode::noError) << QStringList{"203.0.113.80", "203.0.113.81"};
        QTest::newRow("AAAA keeps IPv6 only") << int(kTypeAaaa) << int(rcode::noError) << QStringList{"2001:db8::80"};
        QTest::newRow("MX gets no address") << 15 << int(rcode::noError) << QStringList{};
        QTest::newRow("NXDOMAIN carries none") << int(kTypeA) << int(rcode::nameError) << QStringList{};
    }

    void buildsReplies() {
        QFETCH(int, type);
        QFETCH(int, code);
        QFETCH(QStringList, expected);
        Message query;
        QCOMPARE(parseMessage(header(0xBEEF, 0x0100, 1, 0) + question("Routed.Example", std::uint16_t(type)), query),
                 DnsError::none);
        const std::vector<asio::ip::address> addresses{asio::ip::make_address("203.0.113.80"),
                                                       asio::ip::make_address("2001:db8::80"),
                                                       asio::ip::make_address("203.0.113.81")};
        Message reply;
        // The built reply is read back with parseMessage, so the reply must be well formed for the
        // checks below to run.
        QCOMPARE(parseMessage(buildReply(query, std::uint8_t(code), addresses, 42), reply), DnsError::none);
        QCOMPARE(reply.id, std::uint16_t(0xBEEF));
        QVERIFY(reply.isResponse());
        QCOMPARE(int(reply.responseCode()), code);
        QVERIFY(reply.flags & 0x0100); // recursion desired, as asked
        QCOMPARE(reply.questions.size(), std::size_t(1));
        QCOMPARE(reply.questions[0].spelled, std::string("Routed.Example"));
        QCOMPARE(int(reply.questions[0].type), type);
        QStringList got;
        for (const Record &answer : reply.answers) {
            // Answers carry the lower-cased name even though the question keeps its spelling.
            QCOMPARE(answer.name, std::string("routed.example"));
            QCOMPARE(answer.ttl, std::uint32_t(42));
            got << QString::fromStdString(answer.address->to_string());
        }
        QCOMPARE(got, expected);
    }

    void formatErrorKeepsTheId() {
        // Three bytes are too few to hold even an id, so no reply is built.
        QVERIFY(!formatErrorReply(Bytes{1, 2, 3}));
        // Counts of 9 that are never backed by data still yield a reply, with the id kept and the
        // question left out.
        const auto reply = formatErrorReply(header(0x7777, 0x0100, 9, 9) + Bytes{0xFF});
        QVERIFY(reply);
        Message parsed;
        QCOMPARE(parseMessage(*reply, parsed), DnsError::none);
        QCOMPARE(parsed.id, std::uint16_t(0x7777));
        QCOMPARE(int(parsed.responseCode()), int(rcode::formatError));
        QVERIFY(parsed.questions.empty());
    }

    void memoryIsBoundedAndNewestWins() {
        // A fixed clock reading passed to every call, so the test never depends on real time.
        const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        DnsMemory memory(DnsMemoryLimits{.capacity = 2, .grace = std::chrono::seconds(0)});
        const auto a = asio::ip::make_address("203.0.113.1");
        const auto b = asio::ip::make_address("203.0.113.2");
        const auto c = asio::ip::make_address("2001:db8::3");
        // Trace with capacity 2: a, then b, then a again moves a to newest; c then exceeds the
        // bound and b, now oldest, is evicted.
        memory.remember(a, "a.example", 60, now);
        memory.remember(b, "b.example", 60, now);
        memory.remember(a, "again.example", 60, now); // newest wins, and counts as newest
        memory.remember(c, "c.example", 60, now);     // the bound: b, remembered longest ago, goes
        QCOMPARE(memory.size(), std::size_t(2));
        QCOMPARE(memory.nameOf(a, now), std::optional<std::string>("again.example"));
        QCOMPARE(memory.nameOf(b, now), std::optional<std::string>());
        QCOMPARE(memory.nameOf(c, now), std::optional<std::string>("c.example"));
    }

    void memoryFollowsTheTtl() {
        const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        // Lifetime is TTL (capped at maxTtl) plus grace: 5 + 10 = 15 seconds for the short entry,
        // and 86400 capped to 100, plus 10, gives 110 for the long one.
        DnsMemory memory(DnsMemoryLimits{.capacity = 8, .grace = std::chrono::seconds(10), .maxTtl = std::chrono::seconds(100)});
        const auto shortLived = asio::ip::make_address("203.0.113.1");
        const auto capped = asio::ip::make_address("203.0.113.2");
        memory.remember(shortLived, "short.example", 5, now);
        memory.remember(capped, "long.example", 86400, now);
        QCOMPARE(memory.nameOf(shortLived, now + std::chrono::seconds(14)), std::optional<std::string>("short.example"));
        QCOMPARE(memory.nameOf(shortLived, now + std::chrono::seconds(15)), std::optional<std::string>());
        QCOMPARE(memory.size(), std::size_t(1)); // an expired entry goes when met
        QCOMPARE(memory.nameOf(capped, now + std::chrono::seconds(109)), std::optional<std::string>("long.example"));
        QCOMPARE(memory.nameOf(capped, now + std::chrono::seconds(110)), std::optional<std::string>());
        // Answered again later: the new TTL counts from then.
        memory.remember(shortLived, "short.example", 5, now + std::chrono::seconds(100));
        QCOMPARE(memory.nameOf(shortLived, now + std::chrono::seconds(114)), std::optional<std::string>("short.example"));
    }

    void sniffsNames_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        using S = SniffedName::Status;
        // Another extension (type 10, four bytes) comes before the server name, so the sniffer has
        // to step over extensions; the name is expected lower-cased without its trailing dot.
        const Bytes hello = clientHello(u16(10) + u16(4) + u16(2) + u16(0x1d) + serverNameExtension("Routed.Example."));
        QTest::newRow("TLS server name") << q(hello) << int(S::found) << "routed.example";
        // Sixty bytes stop inside the record, so the answer is to wait for more.
        QTest::newRow("TLS record not whole yet") << q(Bytes(hello.begin(), hello.begin() + 60)) << int(S::more) << "";
        QTest::newRow("TLS without a server name") << q(clientHello(u16(10) + u16(4) + u16(2) + u16(0x1d))) << int(S::none) << "";
        // "a.example" is the last 9 bytes, so size − 10 is the low byte of its two-byte length.
        Bytes overrun = clientHello(serverNameExtension("a.example"));
        overrun[overrun.size() - 10] = 0xFF; // the name's length, far past its list
        QTest::newRow("TLS name past its list") << q(overrun) << int(S::none) << "";
        // Content type 0x15 rather than the 0x16 used for the hello, so no name is looked for.
        QTest::newRow("TLS alert, not a hello") << q(Bytes{0x15, 3, 3, 0, 2, 2, 40}) << int(S::none) << "";
        // The header name matches regardless of case; spaces around the value and the port are
        // dropped, and the name is lower-cased.
        QTest::newRow("HTTP Host with a port") << QByteArray("GET /x HTTP/1.1\r\nUser-Agent: t\r\nHOST:  Direct.Example:8080 \r\n\r\n")
                                               << int(S::found) << "direct.example";
        // No blank line ends the head yet, so Host may still come.
        QTest::newRow("HTTP head still coming") << QByteArray("GET /x HTTP/1.1\r\nAccept: */*\r\n") << int(S::more) << "";
        // "PO" could still grow into a method, so the sniffer asks for more.
        QTest::newRow("HTTP method still coming") << QByteArray("PO") << int(S::more) << "";
        QTest::newRow("HTTP head without Host") << QByteArray("GET /x HTTP/1.0\r\n\r\n") << int(S::none) << "";
        // A bracketed IPv6 literal is an address, not a name.
        QTest::newRow("HTTP IPv6 literal") << QByteArray("GET / HTTP/1.1\r\nHost: [2001:db8::1]:80\r\n\r\n") << int(S::none) << "";
        QTest::newRow("HTTP Host no name has") << QByteArray("GET / HTTP/1.1\r\nHost: a b\r\n\r\n") << int(S::none) << "";
        QTest::newRow("server speaks first") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << int(S::none) << "";
    }

    void sniffsNames() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, name);
        const SniffedName sniffed = sniffName(b(bytes));
        QCOMPARE(int(sniffed.status), status);
        QCOMPARE(QString::fromStdString(sniffed.name), name);
    }

    void resolversInResolvConf_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("servers");
        QTest::newRow("both families, in order") << QByteArray("nameserver 192.0.2.53\nnameserver 2001:db8::53\n")
                                                 << QStringList{"192.0.2.53", "2001:db8::53"};
        QTest::newRow("resolved's listener only") << QByteArray("nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n")
                                              << QStringList{};
        QTest::newRow("the tun's own left out") << QByteArray("nameserver 198.18.0.2\nnameserver 192.0.2.53\n")
                                                << QStringList{"192.0.2.53"};
        QTest::newRow("comments, other keywords, junk, repeats")
            << QByteArray("# nameserver 192.0.2.1\ndomain example\nnameserver not-an-address\n  nameserver\t192.0.2.9 \n"
                          "nameserver 192.0.2.9\nnameserver ::1\nnameserver 0.0.0.0\nnameserver")
            << QStringList{"192.0.2.9"};
    }
    void resolversInResolvConf() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, servers);
        QStringList found;
        // The second argument lists addresses to leave out, here the tun's peer address.
        for (const auto &address : resolversIn(text.toStdString(), {asio::ip::make_address("198.18.0.2")}))
            found << QString::fromStdString(address.to_string());
        QCOMPARE(found, servers);
    }

    // Behind resolved's listener the uplinks' servers come from resolved's own file.
    void machineResolversPassOverAListenerOnlyFile() {
        QTemporaryDir dir;
        // QFile closes when the lambda returns, so the contents are on disk before
        // machineResolvers reads them.
        const auto write = [&](const char *name, const char *content) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        write("listener", "nameserver 127.0.0.53\n");
        write("uplinks", "nameserver 198.18.0.2\nnameserver 192.0.2.53\n");
        const std::vector<std::string> files{dir.filePath("missing").toStdString(), dir.filePath("listener").toStdString(),
                                             dir.filePath("uplinks").toStdString()};
        const auto servers = machineResolvers({asio::ip::make_address("198.18.0.2")}, files);
        QCOMPARE(servers.size(), std::size_t(1));
        QCOMPARE(servers.front(), asio::ip::make_address("192.0.2.53"));
        // With only the missing and listener-only files, there are no servers at all.
        QVERIFY(machineResolvers({}, {files[0], files[1]}).empty());
    }
};

QTEST_GUILESS_MAIN(TunDnsTest)
#include "tst_tun_dns.moc"
