/*
 * Turns Outbound::open, which takes a copyable callback, into an awaitable: the move-only
 * coroutine handler is shared, and open's result is posted to that handler's executor as one
 * OpenedStream.
 */
#include "dataplane/routing/open_stream.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace brimlo::runtime_service {

asio::awaitable<OpenedStream> openStream(Outbound &outbound, OpenRequest request) {
    // References stay valid: with use_awaitable the initiation runs at the co_await below, while
    // request still lives in this coroutine's frame.
    auto initiate = [&outbound, &request](auto handler) {
        // Outbound handlers are copied; the coroutine's own handler moves only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        outbound.open(request, [shared](const std::error_code &error, std::unique_ptr<ByteStream> stream) {
            const auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared, opened = OpenedStream{error, std::move(stream)}]() mutable {
                (*shared)(std::move(opened));
            });
        });
    };
    auto opening = asio::async_initiate<const asio::use_awaitable_t<>, void(OpenedStream)>(initiate, asio::use_awaitable);
    OpenedStream opened = co_await std::move(opening);
    co_return opened;
}

} // namespace brimlo::runtime_service
