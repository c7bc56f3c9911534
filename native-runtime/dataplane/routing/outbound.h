#pragma once
// The way out for one kind of route: "open a stream to host:port" and "exchange datagrams".
// The direct way connects from this machine; the route's way connects at the route's exit, and
// names are resolved once, on the side that makes the connection. I/O thread only.

#include "dataplane/relay/byte_stream.h"
#include "dataplane/routing/target.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace brimlo::runtime_service {

// Why an outbound refused to connect, beside the system's own errors.
enum class OutboundError {
    TargetNotAllowed = 1, // closed to a client that is not this machine
    NameNotFound,
    TimedOut,
    LookupTimedOut,   // the resolver had no answer in time
    SocketMarkFailed, // SO_MARK could not be set (it needs CAP_NET_ADMIN or CAP_NET_RAW)
};
const std::error_category &outboundCategory();
std::error_code make_error_code(OutboundError error);

struct OpenRequest {
    Target target;
    // A client that is not this machine: addresses closed to it are refused, also when a name
    // resolves to one.
    bool fromPeer = false;
};

// Datagrams to any target and the replies that come back, for one client association.
class DatagramChannel {
public:
    using ReceiveHandler = std::function<void(const Target &from, const std::uint8_t *data, std::size_t size)>;

    virtual ~DatagramChannel() = default;
    virtual void start(ReceiveHandler handler) = 0;
    // Best effort, as datagrams are: a target that cannot be reached drops the datagram.
    virtual void send(const Target &target, std::vector<std::uint8_t> payload) = 0;
    virtual void close() = 0;
};

class Outbound {
public:
    using OpenHandler = std::function<void(const std::error_code &, std::unique_ptr<ByteStream>)>;

    virtual ~Outbound() = default;
    virtual void open(const OpenRequest &request, OpenHandler handler) = 0;
    virtual std::unique_ptr<DatagramChannel> openDatagrams(bool fromPeer) = 0;
};

} // namespace brimlo::runtime_service

template <> struct std::is_error_code_enum<brimlo::runtime_service::OutboundError> : std::true_type {};
