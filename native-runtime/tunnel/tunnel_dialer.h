#pragma once
// Opens a stream to a destination through a chain of nodes: a TCP connection to the first
// node, a session to the second node (or the destination) inside it, and so on, so each node
// only learns the next hop. With an entry node and a landing host the landing host sees the
// destination and the entry node sees only the landing host.

#include "tunnel/byte_stream.h"
#include "tunnel/node_credentials.h"
#include "tunnel/target_address.h"
#include "tunnel/tcp_connect.h"

#include <chrono>
#include <memory>
#include <span>

namespace brimlo::tunnel {

struct TunnelTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    // For the first bytes back once the request is out; zero waits without a limit.
    std::chrono::milliseconds firstReply{std::chrono::seconds(60)};
};

// Throws nodeUnreachable when the first node (looked up through `way` if it is a name) refuses
// or does not answer within the connect time-out, SocketMarkFailed when the socket cannot be
// marked. Later failures (a wrong key, a landing host that is down) show on the first read
// of the stream, as closedWithoutReply, or noReply from nodes that answer them with silence.
asio::awaitable<std::unique_ptr<ByteStream>> openTunnelStream(std::span<const NodeEndpoint> hops,
                                                              TargetAddress destination, TunnelTimeouts timeouts = {},
                                                              OutboundWay way = {});

} // namespace brimlo::tunnel
