#pragma once
// Sockets stay out of child processes. A child that inherits a listener or a connection keeps
// it alive after we close ours: a stopped node would still complete handshakes that nobody
// answers, and a closed connection would send its peer no end of stream.

#include <asio/ip/tcp.hpp>

#include <cstdint>

namespace brimlo::runtime_service {

void keepFromChildren(std::intptr_t descriptor);

template <typename Socket>
void keepFromChildren(Socket &socket) {
    if (socket.is_open())
        keepFromChildren(std::intptr_t(socket.native_handle()));
}

// Stops listening for every holder of the descriptor (queued connections are refused), then
// closes it.
void closeListener(asio::ip::tcp::acceptor &acceptor);

} // namespace brimlo::runtime_service
