/*
 * Builds a tunnel by nesting streams: one TCP connection to the first hop, then one client
 * SessionStream per hop. Each session wraps the stream before it and is addressed to the next hop,
 * and the last session is addressed to the destination.
 */
#include "tunnel/tunnel_dialer.h"

#include "tunnel/session_stream.h"
#include "dataplane/routing/outbound.h"
#include "tunnel/tcp_connect.h"
#include "tunnel/tunnel_error.h"

namespace brimlo::tunnel {

asio::awaitable<std::unique_ptr<ByteStream>> openTunnelStream(std::span<const NodeEndpoint> hops,
                                                              TargetAddress destination, TunnelTimeouts timeouts,
                                                              OutboundWay way) {
    if (hops.empty())
        throw std::invalid_argument("a tunnel needs at least one node");
    std::unique_ptr<ByteStream> stream;
    try {
        auto connect = connectTcp(hops.front().host, hops.front().port, timeouts.connect, std::move(way));
        auto socket = co_await std::move(connect);
        stream = std::make_unique<TcpByteStream>(std::move(socket));
    } catch (const std::system_error &failure) {
        // SocketMarkFailed passes through unchanged; every other connect failure, a time-out
        // included, becomes nodeUnreachable.
        if (failure.code() == runtime_service::OutboundError::SocketMarkFailed)
            throw;
        throw std::system_error(TunnelErrc::nodeUnreachable);
    }
    for (std::size_t index = 0; index < hops.size(); ++index) {
        // With hops A and B, A's session targets B, and B's session, carried inside A's, targets
        // the destination, so A never sees the destination.
        TargetAddress next = index + 1 < hops.size() ? TargetAddress{hops[index + 1].host, hops[index + 1].port}
                                                     : destination;
        stream = SessionStream::client(std::move(stream), hops[index].credentials, std::move(next), timeouts.firstReply);
    }
    co_return stream;
}

} // namespace brimlo::tunnel
