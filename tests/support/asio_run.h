#pragma once
// Runs an Asio coroutine to completion on a test's own io_context, in the test's thread.
// Servers started on the same context keep serving while it runs. A task still unfinished
// after `limit` fails the test run instead of hanging it; the limit is a guard, not a timing.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace brimlo::testing {

template <typename T>
T runAsio(asio::io_context &io, asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr failure) {
            error = failure;
            done = true;
        });
    } else {
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr failure, T result) {
            error = failure;
            if (!failure)
                value = std::move(result);
            done = true;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    io.restart();
    while (!done && std::chrono::steady_clock::now() < deadline)
        io.run_one_until(deadline);
    if (!done)
        throw std::runtime_error("Asio task did not finish");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// The error code a task fails with, or none when it succeeds.
template <typename T>
std::error_code asioFailure(asio::io_context &io, asio::awaitable<T> task) {
    try {
        runAsio(io, std::move(task));
    } catch (const std::system_error &failure) {
        return failure.code();
    }
    return {};
}

// Serves io until condition holds; false when it still does not after `limit` (a guard against a
// hang, not a timing). The condition is asked once per turn and never again after it held, so
// it may consume what it looks at.
template <typename Condition>
bool runUntil(asio::io_context &io, Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    io.restart();
    bool met = condition();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(std::chrono::milliseconds(50));
        met = condition();
    }
    return met;
}

} // namespace brimlo::testing
