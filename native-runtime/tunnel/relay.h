#pragma once
// Copies bytes both ways between two streams until both directions have ended, one bounded
// buffer per direction: a slow writer stops the reading on the other side (back-pressure).
// A direction whose stream reads without waiting holds its buffer only while bytes flow.
// An end of stream on one side is passed on as a half-close. A failure on either side, or no
// byte moving in either direction for the idle time-out, closes both.

#include "tunnel/byte_stream.h"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

namespace brimlo::tunnel {

inline constexpr std::size_t kRelayBufferSize = std::size_t(64) * 1024;

struct RelayCounters {
    std::atomic<std::int64_t> forwardBytes{0};  // first stream -> second
    std::atomic<std::int64_t> backwardBytes{0}; // second stream -> first
};

struct RelayOptions {
    std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
    std::shared_ptr<RelayCounters> counters; // optional
    // Called once on the executor when both directions are done: no error after a clean end,
    // else the first failure (timedOut for the idle time-out).
    std::function<void(std::error_code)> finished;
};

void startRelay(asio::any_io_executor executor, std::shared_ptr<ByteStream> first, std::shared_ptr<ByteStream> second,
                RelayOptions options);

} // namespace brimlo::tunnel
