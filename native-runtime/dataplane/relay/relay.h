#pragma once
// Carries bytes both ways between a client and its upstream until both sides have finished.
// Every relay in the runtime is this one: the local proxies' and the built-in nodes'.
//
// - Back-pressure: a direction reads again only once what it read has been written, so at most
//   one read's worth of bytes waits per direction, whatever the speed of the other side.
// - Half-close: the end of one direction is passed on (finishWriting); the other direction
//   goes on until it ends too.
// - Failure or idle time-out: a failure on either side, or no byte moving for the idle time-out,
//   closes both.
// - Plain sockets are read into one buffer shared by the thread, and only once they have bytes,
//   so an idle connection holds no buffer on that side; a stream that reads without waiting (a
//   tunnel on a plain socket) is treated the same way. A direction between two plain sockets
//   that has carried a lot switches to splice(2) on Linux, which moves the bytes through a pipe
//   without copying them to user space.

#include "dataplane/relay/byte_stream.h"
#include "dataplane/relay/connection_registry.h"
#include "dataplane/traffic/traffic_counters.h"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace brimlo::runtime_service {

struct RelayEnds {
    std::unique_ptr<ByteStream> client;
    std::unique_ptr<ByteStream> upstream;
    DirectionMeter uplink;   // client -> upstream
    DirectionMeter downlink; // upstream -> client
    ClientSlot slot;         // the client's admission, held until the relay ends
};

struct RelayOptions {
    std::chrono::steady_clock::duration idleTimeout = std::chrono::minutes(5);
    // Registered there while it runs, so stopping the proxies aborts it; none for a node's relays.
    ConnectionRegistry *registry = nullptr;
    // Called once, on the executor, when both directions are done and both streams closed.
    std::function<void()> finished;
};

// The running relay, for an owner that may have to abort it; it ends by itself.
std::weak_ptr<Abortable> startRelay(const asio::any_io_executor &executor, RelayEnds ends, RelayOptions options);

} // namespace brimlo::runtime_service
