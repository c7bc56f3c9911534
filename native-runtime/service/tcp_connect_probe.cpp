/*
 * Times a TCP connect on a dedicated I/O thread and hands the result to a Qt coroutine through a
 * shared QPromise. measureTcpConnect posts to the engine's context; there a Probe is built and
 * ProbeEngine::start arms the deadline, then either connects to a literal address or resolves the
 * name first. The deadline, resolver and connect callbacks each hold the Probe by shared_ptr and
 * end it through finish(). setTcpConnectProbeSockets posts new options and a new resolver to the
 * same thread.
 */
#include "service/tcp_connect_probe.h"

#include "dataplane/routing/name_resolver.h"
#include "tunnel/io_thread.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>

namespace brimlo::runtime_service {

namespace {

// One probe on the probes' thread. Every end (connected, failed, deadline) goes through finish().
struct Probe {
    Probe(asio::io_context &io, std::shared_ptr<QPromise<std::optional<int>>> reportTo)
        : socket(io), deadline(io), promise(std::move(reportTo)) {}
    // If the last shared_ptr goes before any outcome, the promise still gets an empty result and
    // finishes, so the awaiting coroutine is never left waiting.
    ~Probe() { finish(std::nullopt); }

    // The first call wins. It stops the timer, aborts a pending lookup and closes the socket, then
    // publishes rttMs once. Later calls return at once, so a deadline that fires after a connect
    // cannot overwrite the time.
    void finish(std::optional<int> rttMs) {
        if (done)
            return;
        done = true;
        deadline.cancel();
        if (cancelLookup)
            cancelLookup();
        std::error_code ignored;
        socket.close(ignored);
        promise->addResult(rttMs);
        promise->finish();
    }

    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    NameResolver::Cancel cancelLookup;
    std::chrono::steady_clock::time_point connectStarted;
    std::shared_ptr<QPromise<std::optional<int>>> promise;
    bool done = false;
};

// Probes run on an I/O thread of their own with the runtime's resolver, so a slow name holds up
// no other probe and the control plane's loop never waits. Made at the first probe; its state is
// touched on that thread only.
class ProbeEngine {
public:
    static ProbeEngine &instance() {
        static ProbeEngine engine;
        return engine;
    }
    ~ProbeEngine() {
        m_thread.stop();
        m_resolver.reset();
    }

    void setSockets(const OutboundSocketOptions &sockets) {
        asio::post(m_thread.executor(), [this, sockets] {
            m_sockets = sockets;
            m_resolver = makeResolverFor(sockets); // its sockets are marked alike
        });
    }

    // Must run on the engine thread. The deadline is armed before any lookup, so `timeout` bounds
    // lookup and connect together. A wait cancelled by finish() reports an error and does nothing.
    void start(std::shared_ptr<Probe> probe, const std::string &host, quint16 port, std::chrono::milliseconds timeout) {
        probe->deadline.expires_after(timeout);
        probe->deadline.async_wait([probe](const std::error_code &error) {
            if (!error)
                probe->finish(std::nullopt);
        });
        std::error_code error;
        const asio::ip::address address = asio::ip::make_address(host, error);
        if (!error) {
            connect(probe, {address}, port);
            return;
        }
        probe->cancelLookup = m_resolver->resolve(
            m_thread.executor(), host, [this, probe, port](const std::error_code &error, Addresses addresses) {
                // The deadline may already have ended the probe. If this handler still runs after
                // that, it must not start a connect.
                if (probe->done)
                    return;
                if (error || addresses.empty())
                    probe->finish(std::nullopt);
                else
                    connect(probe, std::move(addresses), port);
            });
    }

    asio::io_context &context() { return m_thread.context(); }

private:
    // A resolver for default options exists from the start, so probes work before setSockets is
    // ever called.
    ProbeEngine() : m_resolver(makeResolverFor({})) {}

    std::shared_ptr<NameResolver> makeResolverFor(const OutboundSocketOptions &sockets) {
        ResolverOptions options;
        options.sockets = sockets;
        return makeResolver(m_thread.executor(), options);
    }

    void connect(std::shared_ptr<Probe> probe, const Addresses &addresses, quint16 port) {
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const asio::ip::address &address : addresses)
            endpoints.emplace_back(address, port);
        probe->connectStarted = std::chrono::steady_clock::now();
        connectEach(probe->socket, std::move(endpoints), m_sockets,
                    [probe](const std::error_code &error, const asio::ip::tcp::endpoint &) {
                        if (error) {
                            probe->finish(std::nullopt);
                            return;
                        }
                        const auto elapsed = std::chrono::steady_clock::now() - probe->connectStarted;
                        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
                        // Rounds up to whole milliseconds. 1,000,001 ns gives 2, and exactly
                        // 1,000,000 ns gives 1. A near-zero time gives 0 here, which becomes 1
                        // through the max below. Anything above kMaxRttMs reports none.
                        const std::int64_t ms = (ns + 999999) / 1000000;
                        probe->finish(ms > kMaxRttMs ? std::nullopt
                                                     : std::optional<int>(int(std::max<std::int64_t>(1, ms))));
                    });
    }

    tunnel::IoThread m_thread; // first in, last out: the resolver goes while its context is there
    OutboundSocketOptions m_sockets;
    std::shared_ptr<NameResolver> m_resolver;
};

} // namespace

void setTcpConnectProbeSockets(const OutboundSocketOptions &sockets) {
    ProbeEngine::instance().setSockets(sockets);
}

QCoro::Task<std::optional<int>> measureTcpConnect(QString host, quint16 port, std::chrono::milliseconds timeout) {
    ProbeEngine &engine = ProbeEngine::instance();
    auto promise = std::make_shared<QPromise<std::optional<int>>>();
    QFuture<std::optional<int>> future = promise->future();
    promise->start();
    // The host is converted to std::string before posting, so the QString is never touched on the
    // engine thread. promise->start() runs before the post, so the future is started before any
    // result can arrive.
    asio::post(engine.context(), [&engine, promise, host = host.toStdString(), port, timeout] {
        auto probe = std::make_shared<Probe>(engine.context(), promise);
        engine.start(probe, host, port, timeout);
    });
    const std::optional<int> rtt = co_await future;
    co_return rtt;
}

} // namespace brimlo::runtime_service
