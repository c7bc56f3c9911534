#include "capture/tun/captured_stream.h"

#include "capture/tun/name_sniffer.h"
#include "dataplane/routing/open_stream.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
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

// Opens the way out, sends what was read while looking for a name, then relays.
asio::awaitable<void> carry(std::shared_ptr<Captured> captured, RouteChoice choice, Target target) {
    ProxyContext &context = captured->context;
    const ProxyContext::Way way = context.wayFor(choice);
    const OpenRequest request{target, false};
    auto opening = openStream(*way.outbound, request);
    OpenedStream opened = co_await std::move(opening);
    if (opened.error || !captured->socket.is_open()) {
        if (opened.stream)
            opened.stream->close();
        resetAndClose(captured->socket);
        co_return;
    }
    std::unique_ptr<ByteStream> upstream = std::move(opened.stream);
    if (!captured->first.empty()) {
        way.uplink.record(captured->first.size());
        bool sent = true;
        try {
            const std::span<const std::uint8_t> first(captured->first);
            co_await upstream->writeAll(first);
        } catch (const std::system_error &) {
            sent = false;
        }
        if (!sent) {
            upstream->close();
            resetAndClose(captured->socket);
            co_return;
        }
    }
    context.relay(std::make_unique<TcpByteStream>(std::move(captured->socket)), std::move(upstream), way,
                  std::move(captured->slot));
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
    const Target target = choice == RouteChoice::Route && byName ? *byName : byAddress;
    asio::co_spawn(context.io, carry(captured, choice, target), asio::detached);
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
