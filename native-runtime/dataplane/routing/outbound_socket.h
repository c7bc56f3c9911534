#pragma once
// How every socket the runtime opens towards the outside is prepared before it connects or
// sends: kept from child processes and, when a mark is asked for, marked (SO_MARK) so that
// policy routing can tell the runtime's own traffic from the traffic it captures. A socket
// whose mark cannot be set is never used unmarked: the attempt fails with SocketMarkFailed.
//
// Asio's range connect closes and reopens the socket for each address, which would lose the
// mark; connectEach opens, prepares and connects one address at a time instead.

#include "dataplane/routing/outbound.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace brimlo::runtime_service {

// The mark of the runtime's own outbound sockets while it captures the machine's traffic: the
// capture's first policy rule sends what carries it to the main table, around the tun.
inline constexpr std::uint32_t kCaptureBypassMark = 0x9177;

struct OutboundSocketOptions {
    std::uint32_t mark = 0; // SO_MARK; 0 sets none (setting one needs CAP_NET_ADMIN or CAP_NET_RAW)
};

// Prepares an open descriptor. SocketMarkFailed when the mark cannot be set.
std::error_code prepareOutboundSocket(int descriptor, const OutboundSocketOptions &options);

// Opens `socket` for `protocol` and prepares it; closed again on failure.
template <typename Socket, typename Protocol>
std::error_code openOutbound(Socket &socket, const Protocol &protocol, const OutboundSocketOptions &options) {
    std::error_code error;
    socket.open(protocol, error);
    if (error)
        return error;
    error = prepareOutboundSocket(socket.native_handle(), options);
    if (error) {
        std::error_code ignored;
        socket.close(ignored);
    }
    return error;
}

// Connects `socket` to the first of `endpoints` that accepts, in order, each on a freshly opened
// and prepared socket. Reports the last connect error, or SocketMarkFailed at once (another
// address would fail the same way). Closing the socket ends the attempt with operation_aborted.
using ConnectHandler = std::function<void(const std::error_code &, const asio::ip::tcp::endpoint &)>;
void connectEach(asio::ip::tcp::socket &socket, std::vector<asio::ip::tcp::endpoint> endpoints,
                 const OutboundSocketOptions &options, ConnectHandler handler);

} // namespace brimlo::runtime_service
