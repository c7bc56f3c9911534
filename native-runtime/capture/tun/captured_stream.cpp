#include "capture/tun/captured_stream.h"

#include "capture/tun/name_sniffer.h"
#include "dataplane/relay/relay.h"

#include <asio/steady_timer.hpp>

namespace brimlo::tun {

using namespace runtime_service;

void resetAndClose(asio::ip::tcp::socket &socket) {
    std::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

namespace {

struct Captured {
    Captured(ProxyContext &context, asio::ip::tcp::socket socket, const Flow &flow, ClientSlot slot)
        : context(context), socket(std::move(socket)), flow(flow), slot(std::move(slot)), wait(context.io) {}

    ProxyContext &context;
    asio::ip::tcp::socket socket;
    Flow flow;
    ClientSlot slot;
    asio::steady_timer wait;
    std::vector<std::uint8_t> first; // read while looking for a name, sent first
    bool decided = false;
    bool timedOut = false;
};

void startRelay(const std::shared_ptr<Captured> &captured, const ProxyContext::Way &way,
                std::unique_ptr<ByteStream> upstream) {
    ProxyContext &context = captured->context;
    RelayEnds ends{std::make_unique<TcpStream>(std::move(captured->socket)), std::move(upstream), way.uplink,
                   way.downlink, std::move(captured->slot)};
    Relay::start(context.io, context.registry, std::move(ends), context.idleTimeout);
}

void openUpstream(const std::shared_ptr<Captured> &captured, const std::optional<std::string> &name) {
    ProxyContext &context = captured->context;
    const Target byAddress = Target::fromAddress(captured->flow.destination, captured->flow.destinationPort);
    RouteChoice choice = context.decide(byAddress, false);
    std::optional<Target> byName = name ? Target::fromHost(*name, captured->flow.destinationPort) : std::nullopt;
    if (byName && byName->address)
        byName.reset(); // a "name" that is an address literal says nothing more
    // An address the routing keeps here (this machine, private ranges, direct ranges) stays so
    // whatever name it was given; otherwise the name decides, as the proxies decide.
    if (choice == RouteChoice::Route && byName)
        choice = context.decide(*byName, false);
    if (choice == RouteChoice::Refuse) {
        resetAndClose(captured->socket);
        return;
    }
    const ProxyContext::Way way = context.wayFor(choice);
    const Target target = choice == RouteChoice::Route && byName ? *byName : byAddress;
    way.outbound->open(OpenRequest{target, false}, [captured, way](const std::error_code &failure,
                                                                   std::unique_ptr<ByteStream> upstream) {
        if (failure || !captured->socket.is_open()) {
            if (upstream)
                upstream->close();
            resetAndClose(captured->socket);
            return;
        }
        if (captured->first.empty()) {
            startRelay(captured, way, std::move(upstream));
            return;
        }
        way.uplink.record(captured->first.size());
        ByteStream *stream = upstream.get();
        auto held = std::make_shared<std::unique_ptr<ByteStream>>(std::move(upstream));
        stream->write(asio::buffer(captured->first), [captured, way, held](const std::error_code &error, std::size_t) {
            if (error) {
                (*held)->close();
                resetAndClose(captured->socket);
                return;
            }
            startRelay(captured, way, std::move(*held));
        });
    });
}

void decideOnce(const std::shared_ptr<Captured> &captured, const std::optional<std::string> &name) {
    if (captured->decided)
        return;
    captured->decided = true;
    captured->wait.cancel();
    openUpstream(captured, name);
}

void sniff(const std::shared_ptr<Captured> &captured) {
    const std::size_t had = captured->first.size();
    captured->first.resize(kMaxSniffBytes);
    captured->socket.async_read_some(
        asio::buffer(captured->first.data() + had, kMaxSniffBytes - had),
        [captured, had](const std::error_code &error, std::size_t size) {
            captured->first.resize(had + size);
            if (captured->decided)
                return;
            if (error && error != asio::error::operation_aborted) {
                // The client finished before naming anything, or went away.
                if (error == asio::error::eof)
                    return decideOnce(captured, std::nullopt);
                captured->decided = true;
                captured->wait.cancel();
                resetAndClose(captured->socket);
                return;
            }
            if (size > 0) {
                const SniffedName sniffed = sniffName(captured->first);
                if (sniffed.status == SniffedName::Status::found)
                    return decideOnce(captured, sniffed.name);
                if (sniffed.status == SniffedName::Status::none || captured->first.size() >= kMaxSniffBytes)
                    return decideOnce(captured, std::nullopt);
            }
            if (captured->timedOut)
                return decideOnce(captured, std::nullopt);
            sniff(captured);
        });
}

} // namespace

void carryCaptured(ProxyContext &context, std::shared_ptr<DnsService> dns, asio::ip::tcp::socket socket,
                   const Flow &flow, ClientSlot slot) {
    if (dns && flow.destinationPort == 53) {
        serveDnsStream(context, std::move(dns), std::move(socket), flow.destination, std::move(slot));
        return;
    }
    auto captured = std::make_shared<Captured>(context, std::move(socket), flow, std::move(slot));
    std::optional<std::string> name;
    if (dns)
        name = dns->memory().nameOf(flow.destination, std::chrono::steady_clock::now());
    // A name matters only where the address alone would be routed.
    if (name || !dns || context.decide(Target::fromAddress(flow.destination, flow.destinationPort), false) != RouteChoice::Route) {
        decideOnce(captured, name);
        return;
    }
    // No name known: look at the first bytes for a short while; a server that speaks first is
    // decided by its address once the wait is over.
    captured->wait.expires_after(kSniffWait);
    captured->wait.async_wait([captured](const std::error_code &error) {
        if (error || captured->decided)
            return;
        // The read ends first (cancelled), so no read is pending once the relay owns the socket.
        captured->timedOut = true;
        std::error_code ignored;
        captured->socket.cancel(ignored);
    });
    sniff(captured);
}

} // namespace brimlo::tun
