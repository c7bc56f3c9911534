#pragma once
// Names to addresses, one lookup per call. Whoever asks takes its decision on the addresses it
// got and connects to exactly those: a second lookup of the same name may answer otherwise
// (DNS rebinding).

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/ip/address.hpp>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace brimlo::runtime_service {

using Addresses = std::vector<asio::ip::address>;

class NameResolver {
public:
    using Handler = std::function<void(const std::error_code &, Addresses)>;

    virtual ~NameResolver() = default;
    // Calls `handler` once, on `executor`: the addresses, or OutboundError::NameNotFound.
    // Safe to call from any thread.
    virtual void resolve(const asio::any_io_executor &executor, const std::string &name, Handler handler) = 0;
};

// The system's resolver (getaddrinfo: the hosts file, then DNS).
std::shared_ptr<NameResolver> systemResolver();

// An operation that reports through a NameResolver::Handler, as an Asio operation (for
// coroutines: `co_await asyncAddresses(start, use_awaitable)`). `start` is called at once with
// the handler to report to, which may be called before `start` returns: the completion is
// posted, so it never runs inside the initiation.
template <typename Token, typename Start>
auto asyncAddresses(Start start, Token &&token) {
    return asio::async_initiate<Token, void(std::error_code, Addresses)>(
        [](auto handler, Start start) {
            const auto executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            start([shared, executor](const std::error_code &error, Addresses addresses) {
                asio::post(executor, [shared, error, addresses = std::move(addresses)]() mutable {
                    std::move(*shared)(error, std::move(addresses));
                });
            });
        },
        token, std::move(start));
}

} // namespace brimlo::runtime_service
