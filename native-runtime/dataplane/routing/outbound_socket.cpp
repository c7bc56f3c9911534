/*
 * Prepares outbound descriptors (kept from child processes, marked when a mark is set) and
 * connects a TCP socket to a list of endpoints one at a time. connectEach creates a shared
 * ConnectEach, whose next closes, reopens and prepares the socket for each endpoint and starts an
 * async connect. A failed connect moves on to the next endpoint; success, an abort or a
 * preparation error ends the walk. The shared_ptr captured by each completion keeps the state
 * alive between attempts.
 */
#include "dataplane/routing/outbound_socket.h"

#include "dataplane/socket_inheritance.h"

#include <asio/post.hpp>

#include <sys/socket.h>

namespace brimlo::runtime_service {

std::error_code prepareOutboundSocket(int descriptor, const OutboundSocketOptions &options) {
    keepFromChildren(std::intptr_t(descriptor));
    // A zero mark skips setsockopt, so no capability is needed.
    if (options.mark == 0)
        return {};
    const unsigned int mark = options.mark;
    // Any setsockopt failure is reported as SocketMarkFailed; errno is not passed on.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        return make_error_code(OutboundError::SocketMarkFailed);
    return {};
}

namespace {

// Holds the socket by reference: the caller keeps it alive until the handler runs.
struct ConnectEach : std::enable_shared_from_this<ConnectEach> {
    ConnectEach(asio::ip::tcp::socket &socket, std::vector<asio::ip::tcp::endpoint> endpoints,
                const OutboundSocketOptions &options, ConnectHandler handler)
        : socket(socket), endpoints(std::move(endpoints)), options(options), handler(std::move(handler)) {}

    // Reported through the executor: never inside connectEach itself.
    void fail(const std::error_code &error) {
        asio::post(socket.get_executor(), [self = shared_from_this(), error] { self->handler(error, {}); });
    }

    void next(std::error_code last) {
        if (index >= endpoints.size()) {
            // An empty list reports host_not_found; otherwise the last connect error is reported.
            fail(last ? last : std::error_code(asio::error::host_not_found));
            return;
        }
        const asio::ip::tcp::endpoint endpoint = endpoints[index++];
        std::error_code ignored;
        // The previous attempt's descriptor is closed so the open below starts on a fresh one that
        // gets prepared.
        socket.close(ignored);
        // A preparation failure ends the walk without trying the remaining endpoints.
        if (const std::error_code error = openOutbound(socket, endpoint.protocol(), options)) {
            fail(error);
            return;
        }
        socket.async_connect(endpoint, [self = shared_from_this(), endpoint](const std::error_code &error) {
            if (!error) {
                self->handler({}, endpoint);
                return;
            }
            // A close from outside (a deadline, a stop) ends the attempt; it does not move on.
            if (error == asio::error::operation_aborted || !self->socket.is_open()) {
                self->handler(asio::error::operation_aborted, {});
                return;
            }
            self->next(error);
        });
    }

    asio::ip::tcp::socket &socket;
    std::vector<asio::ip::tcp::endpoint> endpoints;
    OutboundSocketOptions options;
    ConnectHandler handler;
    std::size_t index = 0;
};

} // namespace

void connectEach(asio::ip::tcp::socket &socket, std::vector<asio::ip::tcp::endpoint> endpoints,
                 const OutboundSocketOptions &options, ConnectHandler handler) {
    std::make_shared<ConnectEach>(socket, std::move(endpoints), options, std::move(handler))->next({});
}

} // namespace brimlo::runtime_service
