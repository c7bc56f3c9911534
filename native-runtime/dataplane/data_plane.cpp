/*
 * Runs the proxy data plane on a thread of its own around one asio io_context. start builds the
 * io_context, ProxyContext, resolver, direct outbound and route, then opens SOCKS5 and HTTP
 * listeners on loopback and on each LAN address, starts them all, and only then launches the
 * thread. While running, reconfigure, startEngine and stopEngine hand their work to that thread
 * through applyOnIoThread and wait for it. stop posts the teardown to the io thread, joins it, and
 * then frees the objects.
 */
#include "dataplane/data_plane.h"

#include "dataplane/descriptor_limit.h"
#include "dataplane/proxies/proxy_context.h"
#include "dataplane/proxies/proxy_listener.h"
#include "dataplane/routing/direct_outbound.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <future>

namespace brimlo::runtime_service {

DataPlane::DataPlane(RouteFactory routeFactory) : m_routeFactory(std::move(routeFactory)) {}

DataPlane::~DataPlane() { stop(); }

std::variant<ProxyPorts, ListenFailure> DataPlane::start(const DataPlaneSettings &settings) {
    // Starting again first tears down any previous run.
    stop();
    raiseDescriptorLimit();
    // Traffic and connection counters start from zero on each run.
    m_counters.uplinkBytes = 0;
    m_counters.downlinkBytes = 0;
    m_counters.routedUplinkBytes = 0;
    m_counters.routedDownlinkBytes = 0;
    m_counters.activeConnections = 0;
    // The hint of one matches the single thread that runs this context.
    m_io = std::make_unique<asio::io_context>(1);
    // Without hosts, a HostNetworks is built from a function that returns false for every name.
    auto hosts = settings.hosts ? settings.hosts
                                : std::make_shared<HostNetworks>([](const std::string &) { return false; });
    m_context = std::make_unique<ProxyContext>(*m_io, m_counters, settings.connectionLimits, hosts);
    m_context->handshakeTimeout = settings.handshakeTimeout;
    m_context->idleTimeout = settings.idleTimeout;
    // An injected resolver is used as given; otherwise one is built from the outbound sockets and
    // DNS servers.
    if (settings.resolver) {
        m_resolver = settings.resolver;
    } else {
        ResolverOptions resolverOptions;
        resolverOptions.sockets = settings.outboundSockets;
        resolverOptions.servers = settings.dnsServers;
        m_resolver = makeResolver(m_io->get_executor(), resolverOptions);
    }
    m_direct = std::make_unique<DirectOutbound>(*m_io, hosts, m_resolver, FixedNames{}, std::chrono::seconds(10),
                                                settings.outboundSockets);
    m_route = m_routeFactory(*m_io, m_resolver, settings.outboundSockets);
    m_context->direct = m_direct.get();
    m_context->route = m_route.get();
    m_context->policy = settings.policy;
    m_context->uplinkLimit.setTimeSource(settings.limitClock);
    m_context->downlinkLimit.setTimeSource(settings.limitClock);
    // Each rate is set against the clock installed just above.
    m_context->uplinkLimit.setRate(settings.routeBytesPerSecond, m_context->uplinkLimit.now());
    m_context->downlinkLimit.setRate(settings.routeBytesPerSecond, m_context->downlinkLimit.now());

    // Undoes everything built so far and clears m_ports, so a failed start leaves the same state
    // as a stopped plane.
    const auto fail = [this](ListenFailure failure) {
        m_loopbackListeners.clear();
        m_lanListeners.clear();
        m_route.reset();
        m_direct.reset();
        m_resolver.reset();
        m_context.reset();
        m_io.reset();
        m_ports = {};
        return failure;
    };
    const auto loopback = asio::ip::address_v4::loopback();
    std::error_code error;
    // Listeners are held only by the members that fail() clears: one left in a local would
    // outlive the io_context its timers belong to.
    auto socks = ProxyListener::open(*m_context, ProxyKind::Socks5, {loopback, settings.socksPort}, error);
    if (!socks)
        return fail({"socks5", loopback.to_string(), settings.socksPort, error});
    // The port the listener reports is kept, because LAN listeners bind the same ports as
    // loopback.
    m_ports.socks = socks->endpoint().port();
    m_loopbackListeners.push_back(std::move(socks));
    auto http = ProxyListener::open(*m_context, ProxyKind::Http, {loopback, settings.httpPort}, error);
    if (!http)
        return fail({"http", loopback.to_string(), settings.httpPort, error});
    m_ports.http = http->endpoint().port();
    m_loopbackListeners.push_back(std::move(http));

    std::vector<std::shared_ptr<ProxyListener>> lan;
    if (auto failure = openLanListeners(settings.lanAddresses, lan)) {
        // The local copies go before fail() resets the io_context.
        lan.clear();
        return fail(*failure);
    }
    // Listeners start only after every one has opened, so a failure leaves none accepting.
    for (const auto &listener : m_loopbackListeners)
        listener->start();
    for (auto &[address, listeners] : m_lanListeners) {
        for (const auto &listener : listeners)
            listener->start();
    }
    // The work guard keeps run() from returning while no work is queued; it returns only after
    // stop() calls stop on the context.
    m_thread = std::thread([io = m_io.get()] {
        auto work = asio::make_work_guard(*io);
        io->run();
    });
    return m_ports;
}

// Brings the LAN listeners to the requested addresses: duplicates are skipped, an address already
// served keeps its listeners, and a new one gets a SOCKS5 and an HTTP listener on the loopback
// ports. Example: serving {A, B} and asked for {B, C}, B is kept, C opened and A closed. On a
// failure it returns at once, leaving m_lanListeners untouched and no old listener closed; the
// caller deals with the ones collected in opened.
std::optional<ListenFailure> DataPlane::openLanListeners(const std::vector<asio::ip::address_v4> &addresses,
                                                         std::vector<std::shared_ptr<ProxyListener>> &opened) {
    std::map<std::string, std::vector<std::shared_ptr<ProxyListener>>> next;
    for (const auto &address : addresses) {
        const std::string key = address.to_string();
        if (next.count(key))
            continue;
        if (const auto kept = m_lanListeners.find(key); kept != m_lanListeners.end()) {
            next[key] = kept->second;
            continue;
        }
        std::error_code error;
        auto socks = ProxyListener::open(*m_context, ProxyKind::Socks5, {address, m_ports.socks}, error);
        if (!socks)
            return ListenFailure{"socks5", key, m_ports.socks, error};
        auto http = ProxyListener::open(*m_context, ProxyKind::Http, {address, m_ports.http}, error);
        if (!http)
            return ListenFailure{"http", key, m_ports.http, error};
        next[key] = {socks, http};
        opened.push_back(socks);
        opened.push_back(http);
    }
    // Addresses no longer requested are closed only after every new one opened.
    for (auto &[key, listeners] : m_lanListeners) {
        if (!next.count(key)) {
            for (const auto &listener : listeners)
                listener->close();
        }
    }
    m_lanListeners = std::move(next);
    return std::nullopt;
}

// Runs work on the io thread and blocks until it finished; the locals it captures by reference
// stay valid only because of this wait.
void DataPlane::applyOnIoThread(std::function<void()> work) {
    std::promise<void> done;
    asio::post(*m_io, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::optional<ListenFailure> DataPlane::reconfigure(const DataPlaneSettings &settings) {
    // Not running means nothing to change and no failure.
    if (!running())
        return std::nullopt;
    std::optional<ListenFailure> failure;
    applyOnIoThread([&] {
        // Policy and rates change even when the LAN listeners below fail.
        m_context->policy = settings.policy;
        m_context->uplinkLimit.setRate(settings.routeBytesPerSecond, m_context->uplinkLimit.now());
        m_context->downlinkLimit.setRate(settings.routeBytesPerSecond, m_context->downlinkLimit.now());
        std::vector<std::shared_ptr<ProxyListener>> opened;
        failure = openLanListeners(settings.lanAddresses, opened);
        if (failure) {
            // Only the listeners opened in this call are closed; kept and old addresses stay as
            // they were.
            for (const auto &listener : opened)
                listener->close();
            return;
        }
        for (const auto &listener : opened)
            listener->start();
    });
    return failure;
}

std::error_code DataPlane::startEngine(const EngineFactory &factory) {
    // Without a running plane the engine cannot start, reported as not_connected.
    if (!running())
        return std::make_error_code(std::errc::not_connected);
    std::error_code error;
    applyOnIoThread([&] {
        // The previous engine is aborted before the factory builds its replacement, which also
        // sets error.
        if (m_engine)
            m_engine->abort();
        m_engine = factory(*m_context, error);
    });
    return error;
}

void DataPlane::stopEngine() {
    if (!running())
        return;
    applyOnIoThread([&] {
        if (m_engine)
            m_engine->abort();
        m_engine.reset();
    });
}

// Does nothing when not running; otherwise it returns only after the io thread has ended and
// everything it owned is freed.
void DataPlane::stop() {
    if (!running())
        return;
    asio::post(*m_io, [this] {
        for (const auto &listener : m_loopbackListeners)
            listener->close();
        for (auto &[address, listeners] : m_lanListeners) {
            for (const auto &listener : listeners)
                listener->close();
        }
        m_loopbackListeners.clear();
        m_lanListeners.clear();
        if (m_engine)
            m_engine->abort();
        m_engine.reset();
        // Aborts what the context's registry holds, after the listeners and engine are gone.
        m_context->registry.abortAll();
        // Lookups end here; nothing waits for an answer.
        m_resolver->cancelAll();
        // Handlers still queued are destroyed with the context below, which releases their sessions.
        m_io->stop();
    });
    // Waits until run() returned on the io thread.
    m_thread.join();
    // The resolver's sockets and timers belong to the context: they go first.
    m_route.reset();
    m_direct.reset();
    m_resolver.reset();
    m_io.reset();
    m_context.reset();
    // Zeroed after teardown, so a stopped plane reports no active connections.
    m_counters.activeConnections = 0;
}

} // namespace brimlo::runtime_service
