// The runtime's resolver against a tiny DNS server of the test's own on loopback: lookups in
// parallel, time-outs, cancellation and a data plane that stops under a pending lookup, the hosts
// file's names, and the mark on every socket opened outward (resolver, direct TCP and UDP, the
// tunnel to a node, a node towards its target), read back with getsockopt.

#include "support/asio_run.h"
#include "support/loopback_servers.h"

#include "dataplane/data_plane.h"
#include "dataplane/routing/direct_outbound.h"
#include "dataplane/routing/name_resolver.h"
#include "tunnel/node_server.h"
#include "tunnel/tunnel_dialer.h"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <QTest>

#include <dirent.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace brimlo::runtime_service;
using namespace brimlo::testing;
using namespace std::chrono_literals;

namespace {

// One mark value for the client's side in every mark test; the tunnel test sets kMark + 1 on the
// node so the two sides can be told apart. markOf never returns either value on a failed read.
constexpr std::uint32_t kMark = 0x1b39;

// Answers A and AAAA queries from a script; names it is told to keep silent about get no answer
// at all, names it does not know get NXDOMAIN. Counts every question by name. Its loop holds it,
// so answers already received when the owner closes it find it still there.
class DnsScript : public std::enable_shared_from_this<DnsScript> {
public:
    // Bound to port 0 on IPv4 loopback, so the kernel picks a free port; endpoint() reports it for
    // the resolvers to use.
    explicit DnsScript(asio::io_context &io) : m_socket(io, {asio::ip::address_v4::loopback(), 0}) {}
    // The coroutine gets its own shared_ptr to this object, so the object lives until the loop
    // returns, even after TinyDnsServer drops its reference.
    void start() { asio::co_spawn(m_socket.get_executor(), serve(shared_from_this()), asio::detached); }
    // Closing cancels the pending receive; serve then sees operation_aborted or a closed socket
    // and returns, releasing its hold.
    void close() {
        std::error_code ignored;
        m_socket.close(ignored);
    }

    asio::ip::udp::endpoint endpoint() const { return m_socket.local_endpoint(); }
    // Overwrites any earlier list for the name; the order given is the order of the answer
    // records.
    void answer(const std::string &name, std::vector<asio::ip::address> addresses) { m_answers[name] = addresses; }
    void keepSilent(const std::string &name) { m_silent.insert(name); }
    // Locked because stopDoesNotWaitForALookup runs the server on a thread of its own while the
    // test thread reads the counts.
    int questions(const std::string &name) const {
        const std::lock_guard lock(m_mutex);
        const auto found = m_questions.find(name);
        return found == m_questions.end() ? 0 : found->second;
    }

private:
    // Reads uncompressed labels from `at` and leaves `at` just past the terminating zero. A label
    // length above 63 is rejected, and so is a compression pointer, whose first byte is 0xc0 or
    // more. A label that runs past the packet is rejected too.
    static std::optional<std::string> readName(const std::vector<std::uint8_t> &packet, std::size_t &at) {
        std::string name;
        while (at < packet.size() && packet[at] != 0) {
            const std::size_t length = packet[at++];
            if (length > 63 || at + length > packet.size())
                return std::nullopt;
            if (!name.empty())
                name += '.';
            name.append(reinterpret_cast<const char *>(packet.data() + at), length);
            at += length;
        }
        // Steps over the zero byte. If the loop stopped at the packet's end, `at` now lies past
        // it, and the caller's size check then rejects the query.
        ++at;
        return name;
    }

    std::optional<std::vector<std::uint8_t>> reply(const std::vector<std::uint8_t> &query) {
        // The question starts after the fixed 12-byte header.
        std::size_t at = 12;
        // The shortest query is 17 bytes: 12 of header, 1 for the root name's zero byte, then 2
        // for QTYPE and 2 for QCLASS.
        if (query.size() < 17)
            return std::nullopt;
        const auto name = readName(query, at);
        if (!name || at + 4 > query.size())
            return std::nullopt;
        // QTYPE is big-endian. Only 1 (A) and 28 (AAAA) get records below; the class bytes are
        // skipped unread.
        const std::uint16_t type = std::uint16_t(query[at] << 8 | query[at + 1]);
        at += 4;
        {
            const std::lock_guard lock(m_mutex);
            // Counted before the silence check, so a name kept silent still shows as asked. The
            // tests rely on this to know a lookup is in flight.
            ++m_questions[*name];
        }
        if (m_silent.count(*name))
            return std::nullopt;
        // The reply starts as a copy of the query's header and question, so the ID and question
        // count go back unchanged.
        std::vector<std::uint8_t> packet(query.begin(), query.begin() + std::ptrdiff_t(at));
        packet[2] = 0x81; // a response, recursion desired
        packet[3] = 0x80; // recursion available, no error
        // Zeroes the answer, authority and additional counts; only the answer count's low byte is
        // filled in later.
        packet[6] = packet[7] = packet[8] = packet[9] = packet[10] = packet[11] = 0;
        const auto found = m_answers.find(*name);
        if (found == m_answers.end()) {
            packet[3] |= 3; // NXDOMAIN
            return packet;
        }
        std::uint16_t count = 0;
        for (const auto &address : found->second) {
            // Drops the records of the other family. A known name asked for any other type gets a
            // NOERROR reply with no answers.
            if ((type == 1 && !address.is_v4()) || (type == 28 && !address.is_v6()) || (type != 1 && type != 28))
                continue;
            ++count;
            // Each record's name is a compression pointer to offset 12, the question's name. Then
            // come the type, class 1 and a TTL of 60 seconds. The type needs only its low byte
            // because 1 and 28 fit in one.
            const std::vector<std::uint8_t> head{0xc0, 0x0c, 0, std::uint8_t(type), 0, 1, 0, 0, 0, 60};
            packet.insert(packet.end(), head.begin(), head.end());
            if (address.is_v4()) {
                const auto bytes = address.to_v4().to_bytes();
                packet.insert(packet.end(), {0, 4});
                packet.insert(packet.end(), bytes.begin(), bytes.end());
            } else {
                const auto bytes = address.to_v6().to_bytes();
                packet.insert(packet.end(), {0, 16});
                packet.insert(packet.end(), bytes.begin(), bytes.end());
            }
        }
        packet[7] = std::uint8_t(count);
        return packet;
    }

    // `self` is taken when the loop is made, before it first runs.
    asio::awaitable<void> serve(std::shared_ptr<DnsScript> self) {
        // 4096 bytes is larger than any query the tests send; a longer datagram would be cut to
        // this size and still parsed.
        std::vector<std::uint8_t> buffer(4096);
        for (;;) {
            std::error_code error;
            asio::ip::udp::endpoint from;
            auto token = asio::redirect_error(asio::use_awaitable, error);
            const std::size_t size = co_await m_socket.async_receive_from(asio::buffer(buffer), from, token);
            // Returns on close, whether the close shows as an abort or as the socket no longer
            // being open.
            if (error == asio::error::operation_aborted || !m_socket.is_open())
                co_return;
            // Any other receive error only drops that datagram.
            if (error)
                continue;
            // A malformed query or a silent name yields nothing, and the loop waits for the next
            // datagram.
            const auto answer = reply(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(size)));
            if (!answer)
                continue;
            // The socket can close while the reply is being built or sent; checking before and
            // after the send stops the loop from touching a closed socket again.
            if (!m_socket.is_open())
                co_return;
            auto sendToken = asio::redirect_error(asio::use_awaitable, error);
            co_await m_socket.async_send_to(asio::buffer(*answer), from, sendToken);
            if (!m_socket.is_open())
                co_return;
        }
    }

    asio::ip::udp::socket m_socket;
    std::map<std::string, std::vector<asio::ip::address>> m_answers;
    std::set<std::string> m_silent;
    mutable std::mutex m_mutex; // the data plane test serves from a thread of its own
    std::map<std::string, int> m_questions;
};

class TinyDnsServer {
public:
    // Serving starts at construction and stops at destruction, so a server exists exactly as long
    // as its owner.
    explicit TinyDnsServer(asio::io_context &io) : m_script(std::make_shared<DnsScript>(io)) { m_script->start(); }
    ~TinyDnsServer() { m_script->close(); }
    // Gives the script's methods as if the server were the script; the pointer is valid while this
    // wrapper lives.
    DnsScript *operator->() const { return m_script.get(); }

private:
    std::shared_ptr<DnsScript> m_script;
};

struct Outcome {
    bool done = false;
    std::error_code error;
    Addresses addresses;
};

// The handler holds a reference to `outcome`, so the Outcome must outlive the lookup or the lookup
// must never complete. The destroy case in cancelAllAndDestroyEndPendingLookups depends on the
// latter.
NameResolver::Handler into(Outcome &outcome) {
    return [&outcome](const std::error_code &error, Addresses addresses) {
        outcome.done = true;
        outcome.error = error;
        outcome.addresses = std::move(addresses);
    };
}

// Runs `io` until `condition` holds; a guard against a hang, not a timing.
std::optional<asio::ip::address> addressOf(const sockaddr_storage &storage) {
    // Only IPv4 endpoints give an address; anything else makes socketsAt skip the descriptor.
    if (storage.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(storage);
        return asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
    }
    return std::nullopt;
}

std::uint16_t portOf(const sockaddr_storage &storage) {
    // Returns 0 for any non-IPv4 family; addressOf also rejects those, so a port-0 match never
    // counts.
    return storage.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in &>(storage).sin_port) : 0;
}

// This process's sockets whose peer (or, with `local`, own address) is `port` on IPv4.
std::vector<int> socketsAt(std::uint16_t port, bool local = false) {
    std::vector<int> found;
    // Lists the process's open descriptors; a socket that is not connected fails getpeername and
    // is not matched in peer mode.
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return found;
    while (const dirent *entry = ::readdir(folder)) {
        // "." and ".." parse as 0 and are skipped with stdin, stdout and stderr. The directory's
        // own descriptor is skipped too, since it is no socket.
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor <= 2 || descriptor == ::dirfd(folder))
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // Peer mode finds the side that connected outward. An accepted socket's peer is the
        // client's ephemeral port, so it does not match the server's port.
        const int got = local ? ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length)
                              : ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length);
        if (got == 0 && portOf(address) == port && addressOf(address))
            found.push_back(descriptor);
    }
    ::closedir(folder);
    return found;
}

std::uint32_t markOf(int descriptor) {
    std::uint32_t mark = 0;
    socklen_t length = sizeof mark;
    // A failed read gives all ones, which matches no mark the tests expect, so the comparison
    // fails instead of passing on zero.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_MARK, &mark, &length) != 0)
        return 0xffffffff;
    return mark;
}

// Takes CAP_NET_ADMIN and CAP_NET_RAW (either lets a socket be marked) out of this thread's
// effective set while it lives (the test's Asio work runs on this thread), so setting a mark
// fails as it does for an unprivileged runtime.
class WithoutNetAdmin {
public:
    WithoutNetAdmin() {
        // Version 3 takes two data structs, covering 64 capabilities; CAP_NET_ADMIN and
        // CAP_NET_RAW are both below 32, so only the first struct is changed.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        ::syscall(SYS_capget, &m_header, m_saved);
        // Only the effective set shrinks; permitted stays as it was, so the destructor's capset
        // can raise the saved effective set again.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_NET_ADMIN) | (1u << CAP_NET_RAW));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    // Restores the set read at construction, on the same thread, because capabilities set this way
    // apply to the calling thread.
    ~WithoutNetAdmin() { ::syscall(SYS_capset, &m_header, m_saved); }
    bool dropped() const { return m_dropped; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

QString rootProblem() {
    // Only the effective user ID is checked, not the capabilities themselves.
    return ::geteuid() == 0 ? QString() : QStringLiteral("setting SO_MARK needs root (CAP_NET_ADMIN)");
}

// When CI is "true" a missing root fails the test, so a marking check cannot silently skip there;
// elsewhere it is skipped.
#define REQUIRE_ROOT()                                                                                                 \
    do {                                                                                                               \
        const QString problem = rootProblem();                                                                         \
        if (!problem.isEmpty()) {                                                                                      \
            if (qgetenv("CI") == "true")                                                                               \
                QFAIL(qPrintable(problem));                                                                            \
            QSKIP(qPrintable(problem));                                                                                \
        }                                                                                                              \
    } while (false)

asio::awaitable<std::shared_ptr<brimlo::tunnel::ByteStream>>
dialThrough(std::vector<brimlo::tunnel::NodeEndpoint> hops, std::uint16_t port, brimlo::tunnel::OutboundWay way) {
    const brimlo::tunnel::TargetAddress target{"127.0.0.1", port};
    const brimlo::tunnel::TunnelTimeouts timeouts;
    auto dial = brimlo::tunnel::openTunnelStream(hops, target, timeouts, std::move(way));
    std::unique_ptr<brimlo::tunnel::ByteStream> opened = co_await std::move(dial);
    // Moved into a shared_ptr so the stream can be returned through runAsio and then used by
    // fetchThrough and closed later.
    co_return std::shared_ptr<brimlo::tunnel::ByteStream>(std::move(opened));
}

// The runtime's resolver, counting the lookups cut short and those that ended aborted.
class CancelCounting final : public NameResolver {
public:
    explicit CancelCounting(std::shared_ptr<NameResolver> inner) : m_inner(std::move(inner)) {}
    Cancel resolve(const asio::any_io_executor &executor, const std::string &name, Handler handler) override {
        // The wrapper captures `this`, so the counter must outlive every lookup it started. The
        // counts are plain ints because all completions run on the test's single io_context.
        auto cancel = m_inner->resolve(executor, name, [this, handler = std::move(handler)](const std::error_code &error,
                                                                                            Addresses addresses) {
            if (error == asio::error::operation_aborted)
                ++aborted;
            handler(error, std::move(addresses));
        });
        // Counts each use of the returned cancel, whether or not the lookup was still pending.
        return [this, cancel] {
            ++cancels;
            cancel();
        };
    }
    int cancels = 0;
    int aborted = 0;

private:
    std::shared_ptr<NameResolver> m_inner;
};

std::string ownHostName() {
    // One byte is kept back so the name stays terminated if gethostname truncates it.
    char name[256] = {};
    ::gethostname(name, sizeof(name) - 1);
    return name;
}

} // namespace

class NameResolverTest : public QObject {
    Q_OBJECT

private:
    // All test Asio work runs on this context, driven from the test thread by runUntil, runAsio
    // and poll.
    asio::io_context m_io;
    std::unique_ptr<TinyDnsServer> m_dns;
    DnsScript &dns() { return *(*m_dns).operator->(); }

    // Every resolver made here asks only the script server. A test passes a short timeout to force
    // a time-out, or a mark to check sockets.
    std::shared_ptr<NameResolver> resolver(std::chrono::milliseconds timeout = 20s, std::uint32_t mark = 0) {
        ResolverOptions options;
        options.servers = {dns().endpoint()};
        options.timeout = timeout;
        options.sockets.mark = mark;
        return makeResolver(m_io.get_executor(), options);
    }

private Q_SLOTS:
    void init() {
        // A fresh server, on a new port with zeroed counts, before every test.
        m_dns = std::make_unique<TinyDnsServer>(m_io);
        dns().answer("fast.test", {asio::ip::make_address("192.0.2.10"), asio::ip::make_address("2001:db8::10")});
        dns().answer("v6first.test", {asio::ip::make_address("2001:db8::20"), asio::ip::make_address("192.0.2.20")});
        // slow.test and silent.test both stay unanswered; the two names let one lookup be
        // cancelled alone while another stays pending.
        dns().keepSilent("slow.test");
        dns().keepSilent("silent.test");
    }
    void cleanup() {
        // The server closes first; restart clears any stop left by the previous run, so poll can
        // run the handlers left pending. Those include the serve loop's aborted receive, which
        // then lets the script go.
        m_dns.reset();
        m_io.restart();
        m_io.poll();
    }

    void slowNameDoesNotHoldBackAnother() {
        auto names = resolver();
        Outcome slow, fast, missing;
        // All three lookups are started before the context runs, so they are in flight together.
        const auto cancelSlow = names->resolve(m_io.get_executor(), "slow.test", into(slow));
        names->resolve(m_io.get_executor(), "fast.test", into(fast));
        names->resolve(m_io.get_executor(), "missing.test", into(missing));
        QVERIFY(runUntil(m_io, [&] { return fast.done && missing.done; }));
        QVERIFY(!slow.done);
        // Shows the slow lookup really reached the server and was waiting, not simply never sent.
        QVERIFY(dns().questions("slow.test") > 0);
        QVERIFY(!fast.error);
        // Both families, IPv4 first.
        QCOMPARE(fast.addresses, (Addresses{asio::ip::make_address("192.0.2.10"), asio::ip::make_address("2001:db8::10")}));
        // missing.test is not scripted, so the server answers NXDOMAIN, and the resolver maps that
        // to NameNotFound.
        QCOMPARE(missing.error, make_error_code(OutboundError::NameNotFound));

        cancelSlow();
        QVERIFY(runUntil(m_io, [&] { return slow.done; }));
        QCOMPARE(slow.error, std::error_code(asio::error::operation_aborted));
        QVERIFY(slow.addresses.empty());
    }

    void addressesComeIPv4First() {
        auto names = resolver();
        Outcome outcome;
        // The server lists the IPv6 address first; the expected order below shows the resolver
        // reorders by family.
        names->resolve(m_io.get_executor(), "v6first.test", into(outcome));
        QVERIFY(runUntil(m_io, [&] { return outcome.done; }));
        QCOMPARE(outcome.addresses,
                 (Addresses{asio::ip::make_address("192.0.2.20"), asio::ip::make_address("2001:db8::20")}));
    }

    void timeOutIsTyped() {
        // A 300 ms limit against a name that never gets an answer must end with the resolver's own
        // time-out error.
        auto names = resolver(300ms);
        Outcome outcome;
        names->resolve(m_io.get_executor(), "silent.test", into(outcome));
        QVERIFY(runUntil(m_io, [&] { return outcome.done; }));
        QCOMPARE(outcome.error, make_error_code(OutboundError::LookupTimedOut));
    }

    void cancelAllAndDestroyEndPendingLookups() {
        auto names = resolver();
        Outcome first, second, late;
        names->resolve(m_io.get_executor(), "slow.test", into(first));
        names->resolve(m_io.get_executor(), "silent.test", into(second));
        // Waiting for the question to reach the server makes sure the lookups are really pending
        // when cancelAll runs.
        QVERIFY(runUntil(m_io, [&] { return dns().questions("silent.test") > 0; }));
        names->cancelAll();
        QVERIFY(runUntil(m_io, [&] { return first.done && second.done; }));
        QCOMPARE(first.error, std::error_code(asio::error::operation_aborted));
        QCOMPARE(second.error, std::error_code(asio::error::operation_aborted));

        // A resolver dropped with a lookup pending calls nobody and leaves nothing behind.
        const int asked = dns().questions("slow.test");
        names->resolve(m_io.get_executor(), "slow.test", into(late));
        // The late lookup is known to be in flight before the resolver is dropped.
        QVERIFY(runUntil(m_io, [&] { return dns().questions("slow.test") > asked; }));
        names.reset();
        m_io.restart();
        // poll runs whatever the drop left queued; the `late` handler must not be among it.
        m_io.poll();
        QVERIFY(!late.done);
    }

    void connectTimeOutCutsLookupShort() {
        // The resolver's 20 s limit is far longer than the outbound's 300 ms, so only the connect
        // time-out can end this open.
        auto names = std::make_shared<CancelCounting>(resolver(20s));
        DirectOutbound direct(m_io, nullptr, names, {}, 300ms);
        bool done = false;
        std::error_code error;
        OpenRequest request;
        request.target = *Target::fromHost("slow.test", 80);
        direct.open(request, [&](const std::error_code &failure, std::unique_ptr<ByteStream>) {
            done = true;
            error = failure;
        });
        QVERIFY(runUntil(m_io, [&] { return done; }));
        QCOMPARE(error, make_error_code(OutboundError::TimedOut));
        // Exactly one cancel through the wrapper shows the outbound cut its own lookup short when
        // its time ran out.
        QCOMPARE(names->cancels, 1);
        // The lookup ends too, not left to run out its own time.
        QVERIFY(runUntil(m_io, [&] { return names->aborted == 1; }));
    }

    void stopDoesNotWaitForALookup() {
        DataPlane plane([](asio::io_context &io, std::shared_ptr<NameResolver> names, const OutboundSocketOptions &) {
            return std::make_unique<DirectOutbound>(io, nullptr, names);
        });
        // The data plane's own resolver, pointed at the test's server; the route is direct too.
        asio::io_context dnsIo;
        TinyDnsServer dnsServer(dnsIo);
        DnsScript &dns = *dnsServer.operator->();
        dns.keepSilent("silent.test");
        // Serving is declared after dnsServer, so its destructor stops and joins the thread before
        // the server closes its socket.
        struct Serving {
            asio::io_context &io;
            std::thread thread{[this] {
                // The work guard keeps run() from returning while no datagram is pending.
                auto work = asio::make_work_guard(io);
                io.run();
            }};
            ~Serving() {
                io.stop();
                thread.join();
            }
        } serving{dnsIo};
        DataPlaneSettings settings;
        settings.socksPort = 0;
        settings.httpPort = 0;
        settings.dnsServers = {dns.endpoint()};
        const auto started = plane.start(settings);
        QVERIFY(std::holds_alternative<ProxyPorts>(started));

        asio::ip::tcp::socket client(m_io);
        client.connect({asio::ip::address_v4::loopback(), std::get<ProxyPorts>(started).socks});
        const std::string name = "silent.test";
        // The SOCKS5 greeting offering only no-authentication, then at once a CONNECT to
        // silent.test port 80, using a domain-name address.
        std::vector<std::uint8_t> hello{5, 1, 0, 5, 1, 0, 3, std::uint8_t(name.size())};
        hello.insert(hello.end(), name.begin(), name.end());
        hello.insert(hello.end(), {0, 80});
        asio::write(client, asio::buffer(hello));
        std::uint8_t choice[2] = {};
        asio::read(client, asio::buffer(choice));
        // A method byte of 0 means no-authentication was accepted, so the CONNECT was read and the
        // lookup can begin.
        QCOMPARE(int(choice[1]), 0);
        // The lookup is under way when stop comes.
        QTRY_VERIFY_WITH_TIMEOUT(dns.questions("silent.test") > 0, 20000);
        plane.stop();
        QVERIFY(!plane.running());
        std::error_code error;
        std::uint8_t rest[64];
        // Drains anything the proxy sent; the loop ends only on the first error, and that error
        // must show the connection closed.
        while (!error)
            client.read_some(asio::buffer(rest), error);
        QVERIFY(error == asio::error::eof || error == asio::error::connection_reset);
    }

    void hostsFileNamesNeverAskDns() {
        auto names = resolver();
        Outcome localhost, own, upper;
        names->resolve(m_io.get_executor(), "localhost", into(localhost));
        names->resolve(m_io.get_executor(), ownHostName(), into(own));
        // Upper case with a trailing dot must give the same answer as "localhost", so names are
        // matched without case and without the final dot.
        names->resolve(m_io.get_executor(), "LOCALHOST.", into(upper));
        QVERIFY(runUntil(m_io, [&] { return localhost.done && own.done && upper.done; }));
        QVERIFY(!localhost.error);
        QVERIFY(std::find(localhost.addresses.begin(), localhost.addresses.end(),
                          asio::ip::make_address("127.0.0.1")) != localhost.addresses.end());
        QCOMPARE(upper.addresses, localhost.addresses);
        QVERIFY(!own.error);
        QVERIFY(!own.addresses.empty());
        // Zero questions to the script shows both names came from the hosts file.
        QCOMPARE(dns().questions("localhost"), 0);
        QCOMPARE(dns().questions(ownHostName()), 0);
    }

    void resolverSocketsCarryTheMark() {
        REQUIRE_ROOT();
        auto names = resolver(20s, kMark);
        Outcome slow;
        names->resolve(m_io.get_executor(), "slow.test", into(slow));
        // slow.test never gets an answer, so the resolver's socket stays open and connected while
        // it is inspected.
        QVERIFY(runUntil(m_io, [&] { return dns().questions("slow.test") > 0; }));
        // Peer mode finds the resolver's sockets connected to the server; the server's own socket
        // is unconnected and is left out.
        const std::vector<int> sockets = socketsAt(dns().endpoint().port());
        QVERIFY(!sockets.empty());
        for (const int descriptor : sockets)
            QCOMPARE(markOf(descriptor), kMark);
    }

    // Direct TCP to a name whose first address refuses: the second attempt is marked as well
    // (a range connect reopens the socket and would lose it). Then direct UDP.
    void directSocketsCarryTheMark() {
        REQUIRE_ROOT();
        asio::ip::tcp::acceptor listener(m_io, {asio::ip::address_v4::loopback(), 0});
        const std::uint16_t port = listener.local_endpoint().port();
        dns().answer("two.test", {asio::ip::make_address("127.0.0.3"), asio::ip::make_address("127.0.0.1")});
        OutboundSocketOptions sockets;
        sockets.mark = kMark;
        DirectOutbound direct(m_io, nullptr, resolver(20s, kMark), {}, 10s, sockets);

        std::unique_ptr<ByteStream> stream;
        std::error_code error;
        bool done = false;
        OpenRequest request;
        request.target = *Target::fromHost("two.test", port);
        direct.open(request, [&](const std::error_code &failure, std::unique_ptr<ByteStream> opened) {
            done = true;
            error = failure;
            stream = std::move(opened);
        });
        QVERIFY(runUntil(m_io, [&] { return done; }));
        QVERIFY2(!error, error.message().c_str());
        // The listener never accepts, so the only socket in this process with that peer port is
        // the outbound's; exactly one also shows the failed first socket is gone.
        const std::vector<int> clients = socketsAt(port);
        QCOMPARE(clients.size(), std::size_t(1));
        QCOMPARE(markOf(clients.front()), kMark);

        // A datagram to a name: the channel's socket is found by the port it came from.
        asio::ip::udp::socket sink(m_io, {asio::ip::address_v4::loopback(), 0});
        dns().answer("sink.test", {asio::ip::make_address("127.0.0.1")});
        std::array<std::uint8_t, 16> received{};
        asio::ip::udp::endpoint from;
        bool arrived = false;
        sink.async_receive_from(asio::buffer(received), from, [&](const std::error_code &, std::size_t) { arrived = true; });
        auto channel = direct.openDatagrams(false);
        channel->start([](const Target &, const std::uint8_t *, std::size_t) {});
        // The datagram goes to a name, so the channel resolves sink.test before it sends.
        channel->send(*Target::fromHost("sink.test", sink.local_endpoint().port()), {'h', 'i'});
        QVERIFY(runUntil(m_io, [&] { return arrived; }));
        // Found by local port, the port the sink saw the datagram come from; the sink's own port
        // differs and is not matched.
        const std::vector<int> senders = socketsAt(from.port(), true);
        QCOMPARE(senders.size(), std::size_t(1));
        QCOMPARE(markOf(senders.front()), kMark);
        channel->close();
    }

    // The tunnel's socket to the entry node, and the node's own socket towards the target.
    void tunnelSocketsCarryTheMark() {
        REQUIRE_ROOT();
        using namespace brimlo::tunnel;
        ContentServer content(m_io, randomContent(1024));
        NodeServerOptions nodeOptions;
        // The node uses kMark + 1 for its sockets and its resolver, so the node's socket can be
        // told from the client's.
        nodeOptions.sockets.mark = kMark + 1;
        nodeOptions.resolver = resolver(20s, kMark + 1);
        const NodeCredentials key{CipherMethod::chacha20IetfPoly1305, randomKey()};
        auto node = NodeServer::create(m_io.get_executor(), key, 0, nodeOptions);
        node->start();
        const std::vector<NodeEndpoint> hops{{"127.0.0.1", node->port(), key}};
        OutboundWay way;
        way.sockets.mark = kMark;
        std::shared_ptr<brimlo::tunnel::ByteStream> stream = runAsio(m_io, dialThrough(hops, content.port(), way));
        const std::vector<std::uint8_t> received = runAsio(m_io, fetchThrough(*stream));
        QCOMPARE(received, content.content());
        // Peer mode picks the client's socket to the node, not the node's accepted one, whose peer
        // is the client's ephemeral port.
        const std::vector<int> toNode = socketsAt(node->port());
        QCOMPARE(toNode.size(), std::size_t(1));
        QCOMPARE(markOf(toNode.front()), kMark);
        // Likewise only the node's socket towards the content server matches; the server's
        // accepted socket has the node's port as its peer.
        const std::vector<int> toTarget = socketsAt(content.port());
        QCOMPARE(toTarget.size(), std::size_t(1));
        QCOMPARE(markOf(toTarget.front()), kMark + 1);
        stream->close();
        node->stop();
    }

    // Without CAP_NET_ADMIN or CAP_NET_RAW the mark cannot be set: lookups and connections fail with the typed
    // error instead of leaving unmarked.
    void unsettableMarkFailsTyped() {
        REQUIRE_ROOT();
        // The listener is made before the capabilities are dropped and lives on to the end, so the
        // direct target and the tunnel hop both exist.
        asio::ip::tcp::acceptor listener(m_io, {asio::ip::address_v4::loopback(), 0});
        const WithoutNetAdmin restricted;
        QVERIFY(restricted.dropped());
        Outcome lookup;
        auto names = resolver(20s, kMark);
        names->resolve(m_io.get_executor(), "fast.test", into(lookup));
        QVERIFY(runUntil(m_io, [&] { return lookup.done; }));
        QCOMPARE(lookup.error, make_error_code(OutboundError::SocketMarkFailed));
        // No question reached the server, so no unmarked query left before the failure.
        QCOMPARE(dns().questions("fast.test"), 0);

        OutboundSocketOptions sockets;
        sockets.mark = kMark;
        DirectOutbound direct(m_io, nullptr, names, {}, 10s, sockets);
        bool done = false;
        std::error_code error;
        OpenRequest request;
        // A literal loopback address, so this open fails at marking its own socket, with no lookup
        // involved.
        request.target = Target::fromAddress(asio::ip::address_v4::loopback(), listener.local_endpoint().port());
        direct.open(request, [&](const std::error_code &failure, std::unique_ptr<ByteStream>) {
            done = true;
            error = failure;
        });
        QVERIFY(runUntil(m_io, [&] { return done; }));
        QCOMPARE(error, make_error_code(OutboundError::SocketMarkFailed));

        using namespace brimlo::tunnel;
        // The hop is the plain listener with a random key, not a node; the dial must still end
        // with the mark error rather than any failure from talking to it. Port 9 is only the
        // target named inside the tunnel.
        const std::vector<NodeEndpoint> hops{{"127.0.0.1", listener.local_endpoint().port(),
                                              {CipherMethod::chacha20IetfPoly1305, randomKey()}}};
        brimlo::tunnel::OutboundWay way;
        way.sockets.mark = kMark;
        const std::error_code dialled = asioFailure(m_io, dialThrough(hops, 9, way));
        QCOMPARE(dialled, make_error_code(OutboundError::SocketMarkFailed));
    }
};

// Runs every slot without a GUI application; init and cleanup wrap each test, so every test gets a
// fresh script server on the shared m_io.
QTEST_GUILESS_MAIN(NameResolverTest)
#include "tst_name_resolver.moc"
