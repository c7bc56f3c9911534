#include "dataplane/relay/relay.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brimlo::runtime_service {

namespace {
constexpr std::size_t kReadBytes = std::size_t{128} * 1024;
constexpr std::size_t kGenericBufferBytes = std::size_t{32} * 1024;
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

// One read buffer per I/O thread, shared by every plain-socket relay on it.
char *sharedReadBuffer() {
    thread_local std::unique_ptr<char[]> buffer(new char[kReadBytes]);
    return buffer.get();
}

bool wouldBlock(const std::error_code &error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}
} // namespace

void Relay::start(asio::io_context &io, ConnectionRegistry &registry, RelayEnds ends,
                  std::chrono::steady_clock::duration idleTimeout) {
    std::make_shared<Relay>(io, registry, std::move(ends), idleTimeout)->run();
}

Relay::Relay(asio::io_context &io, ConnectionRegistry &registry, RelayEnds ends,
             std::chrono::steady_clock::duration idleTimeout)
    : m_client(std::move(ends.client)), m_upstream(std::move(ends.upstream)), m_directions{Direction(io), Direction(io)},
      m_io(io), m_idleTimer(io), m_idleTimeout(idleTimeout), m_slot(std::move(ends.slot)),
      m_registration(registry, this) {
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
    for (ByteStream *stream : {m_client.get(), m_upstream.get()}) {
        if (auto *socket = stream->plainSocket()) {
            std::error_code ignored;
            socket->non_blocking(true, ignored);
            socket->set_option(asio::ip::tcp::no_delay(true), ignored);
        }
    }
    touch();
    armIdleTimer();
    next(0);
    next(1);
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

bool Relay::shouldSplice(const Direction &direction) const {
#ifdef __linux__
    // A limited direction is slow anyway, and reads sized by the buffer keep its debt small.
    return direction.carried >= kSpliceAfterBytes && !direction.spliceRefused && !direction.meter.limit
        && direction.from->plainSocket()
        && direction.to->plainSocket();
#else
    (void)direction;
    return false;
#endif
}

void Relay::next(int index) {
    if (m_aborted)
        return;
    Direction &direction = m_directions[index];
    const auto delay = direction.meter.delayBeforeRead();
    if (delay > std::chrono::steady_clock::duration::zero()) {
        direction.rateWait.expires_after(delay);
        direction.rateWait.async_wait([self = shared_from_this(), index](const std::error_code &error) {
            if (!error)
                self->next(index);
        });
        return;
    }
    // Plain sockets are read at once and readiness is awaited only after the socket said it has
    // nothing (the reactor reports edges: bytes that were already there when a wait starts would
    // never wake it).
    if (direction.from->plainSocket() && !direction.to->plainSocket())
        readPlainForGeneric(index);
    else if (!direction.from->plainSocket() || !direction.to->plainSocket())
        readGeneric(index);
    else if (shouldSplice(direction))
        spliceIn(index);
    else
        readPlain(index);
}

void Relay::nextAfterOthers(int index) {
    asio::post(m_io, [self = shared_from_this(), index] { self->next(index); });
}

void Relay::awaitReadable(int index) {
    Direction &direction = m_directions[index];
    auto resume = [self = shared_from_this(), index](const std::error_code &error) {
        if (self->m_aborted)
            return;
        if (error)
            self->abort();
        else
            self->next(index);
    };
    // A plain socket waits in the reactor; a sealed stream may already hold opened bytes.
    if (asio::ip::tcp::socket *socket = direction.from->plainSocket())
        socket->async_wait(asio::socket_base::wait_read, std::move(resume));
    else
        direction.from->waitReadable(std::move(resume));
}

void Relay::endRead(int index, const std::error_code &error) {
    if (wouldBlock(error))
        awaitReadable(index);
    else if (error == asio::error::eof)
        finish(index);
    else
        abort();
}

void Relay::readPlain(int index) {
    Direction &direction = m_directions[index];
    char *buffer = sharedReadBuffer();
    // While both sockets keep up, go on without a trip through the reactor, a few rounds at most
    // so other connections get their turn.
    for (int round = 0; round < kRoundsPerWakeUp; ++round) {
        if (round > 0 && direction.meter.delayBeforeRead() > std::chrono::steady_clock::duration::zero())
            break;
        if (shouldSplice(direction)) {
            spliceIn(index);
            return;
        }
        std::error_code error;
        const std::size_t got = direction.from->plainSocket()->read_some(asio::buffer(buffer, kReadBytes), error);
        if (error) {
            endRead(index, error);
            return;
        }
        touch();
        direction.carried += got;
        direction.meter.record(got);
        const std::size_t sent = direction.to->plainSocket()->write_some(asio::buffer(buffer, got), error);
        if (error && !wouldBlock(error)) {
            abort();
            return;
        }
        const std::size_t written = error ? 0 : sent;
        if (written < got) {
            // The receiver is slower: keep the rest and read nothing more until it is written.
            direction.pending.assign(buffer + written, buffer + got);
            writePending(index);
            return;
        }
    }
    nextAfterOthers(index);
}

void Relay::readPlainForGeneric(int index) {
    Direction &direction = m_directions[index];
    // Read into the thread's buffer; only the bytes read move to the direction's own.
    char *buffer = sharedReadBuffer();
    std::error_code error;
    const std::size_t got =
        direction.from->plainSocket()->read_some(asio::buffer(buffer, kGenericBufferBytes), error);
    if (error) {
        endRead(index, error);
        return;
    }
    touch();
    direction.carried += got;
    direction.meter.record(got);
    direction.pending.assign(buffer, buffer + got);
    writePending(index);
}

void Relay::readGenericNow(int index) {
    Direction &direction = m_directions[index];
    asio::ip::tcp::socket *const plainReceiver = direction.to->plainSocket();
    for (int round = 0; round < kRoundsPerWakeUp; ++round) {
        if (round > 0 && direction.meter.delayBeforeRead() > std::chrono::steady_clock::duration::zero())
            break;
        // Towards a plain socket the bytes are written at once, so the thread's buffer serves;
        // what the receiver does not take moves to the direction's own buffer.
        if (!plainReceiver)
            direction.pending.resize(kGenericBufferBytes);
        const asio::mutable_buffer buffer =
            plainReceiver ? asio::buffer(sharedReadBuffer(), kReadBytes) : asio::buffer(direction.pending);
        std::error_code error;
        const std::size_t got = direction.from->readNow(buffer, error);
        if (error) {
            std::vector<char>().swap(direction.pending); // waiting (or done): hold no buffer
            endRead(index, error);
            return;
        }
        touch();
        direction.carried += got;
        direction.meter.record(got);
        if (!plainReceiver) {
            direction.pending.resize(got);
            writePending(index);
            return;
        }
        const char *bytes = static_cast<const char *>(buffer.data());
        const std::size_t sent = plainReceiver->write_some(asio::buffer(bytes, got), error);
        if (error && !wouldBlock(error)) {
            abort();
            return;
        }
        const std::size_t written = error ? 0 : sent;
        if (written < got) {
            direction.pending.assign(bytes + written, bytes + got);
            writePending(index);
            return;
        }
        if (!direction.from->canReadNow())
            break;
    }
    nextAfterOthers(index);
}

void Relay::readGeneric(int index) {
    Direction &direction = m_directions[index];
    if (direction.from->canReadNow()) {
        readGenericNow(index);
        return;
    }
    direction.pending.resize(kGenericBufferBytes);
    direction.from->readSome(asio::buffer(direction.pending),
                             [self = shared_from_this(), index](const std::error_code &error, std::size_t got) {
                                 if (self->m_aborted)
                                     return;
                                 Direction &direction = self->m_directions[index];
                                 if (error == asio::error::eof) {
                                     direction.pending.clear();
                                     self->finish(index);
                                     return;
                                 }
                                 if (error) {
                                     self->abort();
                                     return;
                                 }
                                 self->touch();
                                 direction.carried += got;
                                 direction.meter.record(got);
                                 direction.pending.resize(got);
                                 self->writePending(index);
                             });
}

void Relay::writePending(int index) {
    Direction &direction = m_directions[index];
    direction.to->write(asio::buffer(direction.pending),
                        [self = shared_from_this(), index](const std::error_code &error, std::size_t) {
                            if (self->m_aborted)
                                return;
                            if (error) {
                                self->abort();
                                return;
                            }
                            self->touch();
                            std::vector<char>().swap(self->m_directions[index].pending);
                            self->next(index);
                        });
}

void Relay::spliceIn(int index) {
#ifdef __linux__
    Direction &direction = m_directions[index];
    if (direction.pipe[0] < 0 && !openPipe(direction)) {
        readPlain(index);
        return;
    }
    for (int round = 0; round < kRoundsPerWakeUp; ++round) {
        const ssize_t got = ::splice(direction.from->plainSocket()->native_handle(), nullptr, direction.pipe[1],
                                     nullptr, direction.pipeBytes, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (got == 0) {
            finish(index);
            return;
        }
        if (got < 0) {
            if (errno == EAGAIN)
                awaitReadable(index);
            else
                abort();
            return;
        }
        touch();
        direction.carried += std::uint64_t(got);
        direction.meter.record(std::uint64_t(got));
        direction.inPipe = std::size_t(got);
        if (!drainPipe(index))
            return; // waiting for the receiver, or aborted
    }
    nextAfterOthers(index);
#else
    readPlain(index);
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

bool Relay::drainPipe(int index) {
#ifdef __linux__
    Direction &direction = m_directions[index];
    while (direction.inPipe > 0) {
        const ssize_t sent = ::splice(direction.pipe[0], nullptr, direction.to->plainSocket()->native_handle(), nullptr,
                                      direction.inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (sent > 0) {
            direction.inPipe -= std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EAGAIN) {
            direction.to->plainSocket()->async_wait(
                asio::socket_base::wait_write, [self = shared_from_this(), index](const std::error_code &error) {
                    if (self->m_aborted)
                        return;
                    if (error)
                        self->abort();
                    else if (self->drainPipe(index))
                        self->next(index);
                });
            return false;
        }
        abort();
        return false;
    }
    touch();
    return true;
#else
    (void)index;
    return true;
#endif
}

void Relay::finish(int index) {
    Direction &direction = m_directions[index];
    direction.finished = true;
    direction.to->shutdownSend();
    if (m_directions[0].finished && m_directions[1].finished)
        abort(); // both sides are done: release everything now
}

} // namespace brimlo::runtime_service
