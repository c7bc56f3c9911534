#include "dataplane/relay/relay.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace brimlo::runtime_service {

namespace {
constexpr std::size_t kReadBytes = std::size_t{128} * 1024;
// A direction towards or from a stream that is not a plain socket holds at most this much.
constexpr std::size_t kGenericBufferBytes = std::size_t{64} * 1024;
constexpr int kRoundsPerWakeUp = 8;
#ifdef __linux__
// Below this a direction keeps copying: a pipe costs two descriptors and is only worth it for bulk.
constexpr std::uint64_t kSpliceAfterBytes = std::uint64_t{1024} * 1024;
// Pipe sizes tried in turn: larger moves take fewer calls and wake-ups per byte. The kernel only
// holds pages for what is in the pipe, so an idle pipe costs next to nothing. A user past the
// kernel's quota of pipe memory gets none of these, and below the smallest useful size copying
// through the shared buffer is cheaper.
constexpr int kPipeSizes[] = {1024 * 1024, 256 * 1024};
constexpr int kSmallestUsefulPipe = 64 * 1024;
#endif

// One read buffer per I/O thread, shared by every relay on it: what is read into it is written
// (or moved to the direction's own buffer) before anything else runs on the thread.
std::uint8_t *sharedReadBuffer() {
    thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadBytes]);
    return buffer.get();
}

bool wouldBlock(const std::error_code &error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

void release(std::vector<std::uint8_t> &bytes) {
    std::vector<std::uint8_t>().swap(bytes);
}

// What a direction does next, once it has moved what it could without waiting.
enum class Step {
    again,        // more may come: other connections get their turn first
    waitReadable, // the sender has nothing now
    waitWritable, // the pipe holds bytes the receiver does not take now
    readAsync,    // the sender reads only by waiting
    writePending, // the direction's own buffer holds bytes to write
    ended,        // the sender finished: pass the end on
    failed,
};

class Relay final : public std::enable_shared_from_this<Relay>, public Abortable {
public:
    Relay(const asio::any_io_executor &executor, RelayEnds ends, RelayOptions options);
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    ~Relay();

    void run();
    void abort() override;

private:
    struct Direction {
        explicit Direction(const asio::any_io_executor &executor) : rateWait(executor) {}
        ByteStream *from = nullptr;
        ByteStream *to = nullptr;
        DirectionMeter meter;
        asio::steady_timer rateWait;
        std::vector<std::uint8_t> pending; // bytes read but not yet written; empty while silent
        std::uint64_t carried = 0;
        int pipe[2] = {-1, -1};    // splice pipe, once switched
        std::size_t pipeBytes = 0; // its capacity
        std::size_t inPipe = 0;
        bool spliceRefused = false; // no pipe of a useful size: copy
        bool finished = false;
    };

    void startPump(int index);
    // `self` keeps the relay alive while the direction runs.
    asio::awaitable<void> pump(std::shared_ptr<Relay> self, int index);
    // A direction waiting for a silent plain socket holds no coroutine, only the reactor's wait,
    // so an idle connection costs what its sockets and this object cost.
    void parkUntilReadable(int index);
    // The same for a stream that is not a plain socket (a tunnel session): only the stream's own
    // wait is held. A sealed stream may already hold opened bytes.
    asio::awaitable<void> awaitReadable(std::shared_ptr<Relay> self, int index);
    asio::awaitable<void> finish(int index);
    void pumpDone();

    Step move(Direction &direction);
    Step readPlain(Direction &direction);
    // A plain socket towards a stream that writes by waiting (a tunnel): read into the
    // direction's own buffer, which exists only while bytes flow.
    Step readPlainForGeneric(Direction &direction);
    // A stream that reads without waiting: the buffer exists only from a read that found bytes
    // until they are written.
    Step readGenericNow(Direction &direction);
    Step writeOrKeep(Direction &direction, const std::uint8_t *bytes, std::size_t size);
    Step spliceIn(Direction &direction);
    // False when no pipe is to be had (the direction copies instead).
    static bool openPipe(Direction &direction);
    // Moves what the pipe holds to the receiver: `again` once it is empty.
    Step drainPipe(Direction &direction);
    bool shouldSplice(const Direction &direction) const;
    static Step endRead(const std::error_code &error);
    void took(Direction &direction, std::size_t bytes);
    void touch() { m_lastActivity = std::chrono::steady_clock::now(); }
    void armIdleTimer();

    // Every member counts: an idle connection costs this object, its sockets and two waits.
    std::unique_ptr<ByteStream> m_client;
    std::unique_ptr<ByteStream> m_upstream;
    std::array<Direction, 2> m_directions;
    asio::steady_timer m_idleTimer;
    std::chrono::steady_clock::duration m_idleTimeout;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::function<void()> m_finished;
    int m_runningPumps = 2;
    bool m_aborted = false;
    ClientSlot m_slot;
    RegisteredConnection m_registration;
};

Relay::Relay(const asio::any_io_executor &executor, RelayEnds ends, RelayOptions options)
    : m_client(std::move(ends.client)), m_upstream(std::move(ends.upstream)),
      m_directions{Direction(executor), Direction(executor)}, m_idleTimer(executor),
      m_idleTimeout(options.idleTimeout), m_finished(std::move(options.finished)), m_slot(std::move(ends.slot)),
      m_registration(options.registry, this) {
    m_directions[0].from = m_client.get();
    m_directions[0].to = m_upstream.get();
    m_directions[0].meter = ends.uplink;
    m_directions[1].from = m_upstream.get();
    m_directions[1].to = m_client.get();
    m_directions[1].meter = ends.downlink;
}

Relay::~Relay() {
    for (Direction &direction : m_directions) {
        for (int &fd : direction.pipe) {
            if (fd >= 0)
                ::close(fd);
        }
    }
}

void Relay::run() {
    touch();
    armIdleTimer();
    startPump(0);
    startPump(1);
}

void Relay::startPump(int index) {
    asio::co_spawn(m_idleTimer.get_executor(), pump(shared_from_this(), index), asio::detached);
}

void Relay::parkUntilReadable(int index) {
    m_directions[index].from->plainSocket()->async_wait(
        asio::socket_base::wait_read, [self = shared_from_this(), index](const std::error_code &error) {
            if (error)
                self->abort();
            self->startPump(index); // after an abort too: it ends at once and counts itself out
        });
}

asio::awaitable<void> Relay::awaitReadable(std::shared_ptr<Relay> self, int index) {
    try {
        co_await m_directions[index].from->waitReadable();
    } catch (const std::system_error &) {
        // the next read reports it
    }
    // Posted: a wait that ends at once must not start the direction inside the one that parked.
    asio::post(m_idleTimer.get_executor(), [self, index] { self->startPump(index); });
}

void Relay::abort() {
    if (m_aborted)
        return;
    m_aborted = true;
    m_client->close();
    m_upstream->close();
    m_idleTimer.cancel();
    for (Direction &direction : m_directions)
        direction.rateWait.cancel();
}

void Relay::armIdleTimer() {
    m_idleTimer.expires_at(m_lastActivity + m_idleTimeout);
    m_idleTimer.async_wait([self = shared_from_this()](const std::error_code &error) {
        if (error || self->m_aborted)
            return;
        if (std::chrono::steady_clock::now() - self->m_lastActivity >= self->m_idleTimeout)
            self->abort();
        else
            self->armIdleTimer();
    });
}

asio::awaitable<void> Relay::pump(std::shared_ptr<Relay> self, int index) {
    Direction &direction = m_directions[index];
    std::error_code error;
    auto token = asio::redirect_error(asio::use_awaitable, error);
    try {
        while (!m_aborted && !direction.finished) {
            Step step = Step::again;
            if (direction.inPipe > 0) {
                step = drainPipe(direction);
                if (step == Step::again)
                    continue;
            } else if (const auto delay = direction.meter.delayBeforeRead();
                       delay > std::chrono::steady_clock::duration::zero()) {
                direction.rateWait.expires_after(delay);
                co_await direction.rateWait.async_wait(token);
                continue;
            } else {
                step = move(direction);
            }
            switch (step) {
            case Step::again: {
                auto yielded = asio::post(m_idleTimer.get_executor(), asio::use_awaitable);
                co_await std::move(yielded);
                break;
            }
            case Step::waitReadable:
                release(direction.pending); // a silent side holds no buffer
                if (direction.from->plainSocket())
                    parkUntilReadable(index);
                else
                    asio::co_spawn(m_idleTimer.get_executor(), awaitReadable(self, index), asio::detached);
                co_return; // still running: the wait starts the direction again
            case Step::waitWritable:
                co_await direction.to->plainSocket()->async_wait(asio::socket_base::wait_write, token);
                if (error)
                    abort();
                break;
            case Step::readAsync: {
                direction.pending.resize(kGenericBufferBytes);
                const std::span<std::uint8_t> into(direction.pending);
                const std::size_t got = co_await direction.from->readSome(into);
                if (m_aborted)
                    break;
                if (got == 0) {
                    release(direction.pending);
                    co_await finish(index);
                    break;
                }
                took(direction, got);
                direction.pending.resize(got);
                [[fallthrough]];
            }
            case Step::writePending: {
                const std::span<const std::uint8_t> bytes(direction.pending);
                co_await direction.to->writeAll(bytes);
                if (m_aborted)
                    break;
                touch();
                direction.pending.clear(); // its room serves the next read while bytes flow
                break;
            }
            case Step::ended:
                co_await finish(index);
                break;
            case Step::failed:
                abort();
                break;
            }
        }
    } catch (const std::system_error &) {
        abort();
    }
    release(direction.pending);
    pumpDone();
}

asio::awaitable<void> Relay::finish(int index) {
    Direction &direction = m_directions[index];
    direction.finished = true;
    co_await direction.to->finishWriting();
    if (m_directions[0].finished && m_directions[1].finished)
        abort(); // both sides are done: release everything now
}

void Relay::pumpDone() {
    if (--m_runningPumps > 0)
        return;
    abort();
    if (m_finished) {
        const auto finished = std::move(m_finished);
        m_finished = nullptr;
        finished();
    }
}

void Relay::took(Direction &direction, std::size_t bytes) {
    touch();
    direction.carried += bytes;
    direction.meter.record(bytes);
}

Step Relay::endRead(const std::error_code &error) {
    if (wouldBlock(error))
        return Step::waitReadable;
    if (error == asio::error::eof)
        return Step::ended;
    return Step::failed;
}

bool Relay::shouldSplice(const Direction &direction) const {
#ifdef __linux__
    // A limited direction is slow anyway, and reads sized by the buffer keep its debt small.
    return direction.carried >= kSpliceAfterBytes && !direction.spliceRefused && !direction.meter.limit
        && direction.from->plainSocket() && direction.to->plainSocket();
#else
    (void)direction;
    return false;
#endif
}

Step Relay::move(Direction &direction) {
    // Plain sockets are read at once and readiness is awaited only after the socket said it has
    // nothing (the reactor reports edges: bytes that were already there when a wait starts would
    // never wake it).
    const bool plainSender = direction.from->plainSocket() != nullptr;
    const bool plainReceiver = direction.to->plainSocket() != nullptr;
    if (plainSender && !plainReceiver)
        return readPlainForGeneric(direction);
    if (!plainSender)
        return direction.from->canReadNow() ? readGenericNow(direction) : Step::readAsync;
    if (shouldSplice(direction))
        return spliceIn(direction);
    return readPlain(direction);
}

Step Relay::writeOrKeep(Direction &direction, const std::uint8_t *bytes, std::size_t size) {
    std::error_code error;
    const std::size_t sent = direction.to->plainSocket()->write_some(asio::buffer(bytes, size), error);
    if (error && !wouldBlock(error))
        return Step::failed;
    const std::size_t written = error ? 0 : sent;
    if (written < size) {
        // The receiver is slower: keep the rest and read nothing more until it is written.
        direction.pending.assign(bytes + written, bytes + size);
        return Step::writePending;
    }
    return Step::again;
}

Step Relay::readPlain(Direction &direction) {
    std::uint8_t *buffer = sharedReadBuffer();
    // While both sockets keep up, go on without a trip through the reactor, a few rounds at most
    // so other connections get their turn.
    for (int round = 0; round < kRoundsPerWakeUp; ++round) {
        if (round > 0 && direction.meter.delayBeforeRead() > std::chrono::steady_clock::duration::zero())
            break;
        if (shouldSplice(direction))
            return spliceIn(direction);
        std::error_code error;
        const std::size_t got = direction.from->plainSocket()->read_some(asio::buffer(buffer, kReadBytes), error);
        if (error)
            return endRead(error);
        took(direction, got);
        if (const Step step = writeOrKeep(direction, buffer, got); step != Step::again)
            return step;
    }
    return Step::again;
}

Step Relay::readPlainForGeneric(Direction &direction) {
    direction.pending.resize(kGenericBufferBytes); // kept while bytes flow, released on a wait
    std::error_code error;
    const std::size_t got = direction.from->plainSocket()->read_some(asio::buffer(direction.pending), error);
    if (error)
        return endRead(error);
    took(direction, got);
    direction.pending.resize(got);
    return Step::writePending;
}

Step Relay::readGenericNow(Direction &direction) {
    const bool plainReceiver = direction.to->plainSocket() != nullptr;
    for (int round = 0; round < kRoundsPerWakeUp; ++round) {
        if (round > 0 && direction.meter.delayBeforeRead() > std::chrono::steady_clock::duration::zero())
            break;
        // Towards a plain socket the bytes are written at once, so the thread's buffer serves;
        // what the receiver does not take moves to the direction's own buffer.
        if (!plainReceiver)
            direction.pending.resize(kGenericBufferBytes);
        const std::span<std::uint8_t> into = plainReceiver ? std::span<std::uint8_t>(sharedReadBuffer(), kReadBytes)
                                                           : std::span<std::uint8_t>(direction.pending);
        std::optional<std::size_t> got;
        try {
            got = direction.from->readNow(into);
        } catch (const std::system_error &) {
            release(direction.pending);
            return Step::failed;
        }
        if (!got || *got == 0) {
            release(direction.pending); // waiting (or done): hold no buffer
            return got ? Step::ended : Step::waitReadable;
        }
        took(direction, *got);
        if (!plainReceiver) {
            direction.pending.resize(*got);
            return Step::writePending;
        }
        if (const Step step = writeOrKeep(direction, into.data(), *got); step != Step::again)
            return step;
        if (!direction.from->canReadNow())
            break;
    }
    return Step::again;
}

Step Relay::spliceIn(Direction &direction) {
#ifdef __linux__
    if (direction.pipe[0] < 0 && !openPipe(direction))
        return readPlain(direction);
    for (int round = 0; round < kRoundsPerWakeUp; ++round) {
        const ssize_t got = ::splice(direction.from->plainSocket()->native_handle(), nullptr, direction.pipe[1],
                                     nullptr, direction.pipeBytes, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (got == 0)
            return Step::ended;
        if (got < 0)
            return errno == EAGAIN ? Step::waitReadable : Step::failed;
        took(direction, std::size_t(got));
        direction.inPipe = std::size_t(got);
        if (const Step step = drainPipe(direction); step != Step::again)
            return step; // waiting for the receiver, or failed
    }
    return Step::again;
#else
    return readPlain(direction);
#endif
}

bool Relay::openPipe(Direction &direction) {
#ifdef __linux__
    if (::pipe2(direction.pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        direction.pipe[0] = direction.pipe[1] = -1;
        direction.carried = 0; // no pipe to be had: keep copying for a while
        return false;
    }
    int size = -1;
    for (const int wanted : kPipeSizes) {
        size = ::fcntl(direction.pipe[1], F_SETPIPE_SZ, wanted);
        if (size >= 0)
            break;
    }
    if (size < 0)
        size = ::fcntl(direction.pipe[1], F_GETPIPE_SZ);
    if (size < kSmallestUsefulPipe) {
        for (int &fd : direction.pipe) {
            ::close(fd);
            fd = -1;
        }
        direction.spliceRefused = true;
        return false;
    }
    direction.pipeBytes = std::size_t(size);
    return true;
#else
    (void)direction;
    return false;
#endif
}

Step Relay::drainPipe(Direction &direction) {
#ifdef __linux__
    while (direction.inPipe > 0) {
        const ssize_t sent = ::splice(direction.pipe[0], nullptr, direction.to->plainSocket()->native_handle(), nullptr,
                                      direction.inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (sent > 0) {
            direction.inPipe -= std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EAGAIN)
            return Step::waitWritable;
        return Step::failed;
    }
    touch();
#else
    (void)direction;
#endif
    return Step::again;
}

} // namespace

std::weak_ptr<Abortable> startRelay(const asio::any_io_executor &executor, RelayEnds ends, RelayOptions options) {
    const auto relay = std::make_shared<Relay>(executor, std::move(ends), std::move(options));
    relay->run();
    return relay;
}

} // namespace brimlo::runtime_service
