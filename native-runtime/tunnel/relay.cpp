/*
 * Runs one relay as three detached coroutines that share a RelayState: a pump for each direction
 * and an idle watcher. Each pump reads from its source, using a read without waiting when the
 * source offers one, so that it can drop its buffer while the source is silent. It writes each
 * chunk to the other stream and passes an end of stream on through finishWriting. A failure keeps
 * the first error and closes both streams. The last pump to end closes both streams, cancels the
 * idle timer and reports the result.
 */
#include "tunnel/relay.h"

#include "tunnel/tunnel_error.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <vector>

namespace brimlo::tunnel {

namespace {

// The pumps and the watcher each hold a shared_ptr to this state, so it lives until the last of
// the three coroutines ends.
struct RelayState {
    RelayState(asio::any_io_executor executor, std::shared_ptr<ByteStream> a, std::shared_ptr<ByteStream> b,
               RelayOptions relayOptions)
        : first(std::move(a)), second(std::move(b)), options(std::move(relayOptions)), idleTimer(executor) {}

    // Only the first error is kept. Closing both streams makes the other pump's pending read or
    // write end, so that pump also reaches pumpDone.
    void fail(std::error_code error) {
        if (!failure)
            failure = error;
        first->close();
        second->close();
    }

    // runningPumps starts at 2, so only the second pump to end does the teardown and calls
    // finished. Cancelling idleTimer wakes watchIdle with an error, and it returns.
    void pumpDone() {
        if (--runningPumps > 0)
            return;
        first->close();
        second->close();
        idleTimer.cancel();
        if (options.finished)
            options.finished(failure);
    }

    std::shared_ptr<ByteStream> first;
    std::shared_ptr<ByteStream> second;
    RelayOptions options;
    asio::steady_timer idleTimer;
    int runningPumps = 2;
    // Set by a pump for every chunk it reads and cleared by watchIdle at the start of each period,
    // so a whole period without a chunk counts as idle.
    bool moved = false;
    std::error_code failure;
};

asio::awaitable<void> pump(std::shared_ptr<RelayState> state, bool forward) {
    ByteStream &from = forward ? *state->first : *state->second;
    ByteStream &to = forward ? *state->second : *state->first;
    // Held while bytes flow; released before waiting for a silent side.
    std::vector<std::uint8_t> buffer;
    try {
        for (;;) {
            std::size_t read = 0;
            if (from.canReadNow()) {
                buffer.resize(kRelayBufferSize);
                const std::optional<std::size_t> got = from.readNow(buffer);
                // No bytes are ready yet. The buffer is freed before the wait, so a silent
                // direction holds no 64 KiB.
                if (!got) {
                    std::vector<std::uint8_t>().swap(buffer);
                    co_await from.waitReadable();
                    continue;
                }
                read = *got;
            } else {
                buffer.resize(kRelayBufferSize);
                read = co_await from.readSome(buffer);
            }
            // Zero bytes means end of stream. It becomes a half-close of the other side, and this
            // direction ends without a failure.
            if (read == 0) {
                std::vector<std::uint8_t>().swap(buffer);
                co_await to.finishWriting();
                break;
            }
            state->moved = true;
            const std::span<const std::uint8_t> chunk(buffer.data(), read);
            // The next read starts only after this write completes, which is what makes a slow
            // writer stop the reading on the other side.
            co_await to.writeAll(chunk);
            if (state->options.counters)
                (forward ? state->options.counters->forwardBytes : state->options.counters->backwardBytes) +=
                    std::int64_t(read);
        }
    } catch (const std::system_error &error) {
        state->fail(error.code());
    }
    state->pumpDone();
}

asio::awaitable<void> watchIdle(std::shared_ptr<RelayState> state) {
    for (;;) {
        state->moved = false;
        state->idleTimer.expires_after(state->options.idleTimeout);
        std::error_code error;
        auto token = asio::redirect_error(asio::use_awaitable, error);
        co_await state->idleTimer.async_wait(token);
        if (error || state->runningPumps == 0)
            co_return;
        // With an idleTimeout of 5 minutes, a chunk at minute 3 leaves moved true at minute 5, so
        // the timer is rearmed; no chunk by minute 10 fails the relay with timedOut.
        if (!state->moved) {
            state->fail(TunnelErrc::timedOut);
            co_return;
        }
    }
}

} // namespace

void startRelay(asio::any_io_executor executor, std::shared_ptr<ByteStream> first, std::shared_ptr<ByteStream> second,
                RelayOptions options) {
    auto state = std::make_shared<RelayState>(executor, std::move(first), std::move(second), std::move(options));
    // This pump copies first to second and counts forwardBytes; the next one copies the other way
    // and counts backwardBytes.
    asio::co_spawn(executor, pump(state, true), asio::detached);
    asio::co_spawn(executor, pump(state, false), asio::detached);
    asio::co_spawn(executor, watchIdle(state), asio::detached);
}

} // namespace brimlo::tunnel
