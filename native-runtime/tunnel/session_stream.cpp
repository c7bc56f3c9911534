/*
 * Wraps a lower byte stream in an encrypted session. In the client role it puts the target's
 * address header in front of the first write; in the server role readTarget parses that header
 * from the first plaintext. Reads go through fillPlaintext, which feeds sealed bytes from the
 * lower stream to takeLower, which decrypts them into m_plain; takePlain then copies them out and
 * frees m_plain once it is drained. A client read before any write waits briefly, then sends the
 * header alone, and writes wait until that header has gone so the bytes keep their order. Until
 * the peer's salt arrives, a timer may close the lower stream, and later failures then report
 * noReply.
 */
#include "tunnel/session_stream.h"

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace brimlo::tunnel {

namespace {
// The size of every raw read from the lower stream, both in the thread's shared buffer and in the
// vector made for a waiting read.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;
// How long a read before any write holds the header back for the first payload. Clients send
// their request right after the proxy's reply; a server-first protocol waits this once.
constexpr auto kFirstPayloadWait = std::chrono::milliseconds(50);

// Raw bytes read without waiting are opened before anything else runs on the thread, so one
// buffer serves every session of that thread.
std::span<std::uint8_t> sharedRawBuffer() {
    // Allocated once per thread, on first use, and kept for the life of the thread.
    thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kReadSize]);
    return {buffer.get(), kReadSize};
}

void release(std::vector<std::uint8_t> &bytes) {
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<std::uint8_t>().swap(bytes);
}
} // namespace

// Closes the lower stream when the first reply is overdue. Shared with the timer's handler,
// which may run after the stream is gone; `stream` is cleared then.
struct SessionStream::ReplyWatch {
    explicit ReplyWatch(const asio::any_io_executor &executor) : timer(executor) {}
    asio::steady_timer timer;
    // Cleared by the destructor, so the timer's handler closes the lower stream only while this
    // SessionStream exists.
    ByteStream *stream = nullptr;
    bool expired = false;
};

std::unique_ptr<SessionStream> SessionStream::client(std::unique_ptr<ByteStream> lower, const NodeCredentials &node,
                                                     TargetAddress target, std::chrono::milliseconds replyTimeout) {
    return std::unique_ptr<SessionStream>(new SessionStream(std::move(lower), node, std::move(target), replyTimeout));
}

std::unique_ptr<SessionStream> SessionStream::server(std::unique_ptr<ByteStream> lower, const NodeCredentials &node,
                                                     std::shared_ptr<SaltFilter> replays) {
    // A server has no pending target and a reply timeout of zero, so watchForReply never arms a
    // timer for it.
    auto stream = std::unique_ptr<SessionStream>(
        new SessionStream(std::move(lower), node, std::nullopt, std::chrono::milliseconds(0)));
    // The decryptor gets the filter, and the stream keeps it as well, so that readTarget can also
    // record the salt of the reply.
    if (replays)
        stream->m_decryptor.guardReplays(replays);
    stream->m_replays = std::move(replays);
    return stream;
}

SessionStream::SessionStream(std::unique_ptr<ByteStream> lower, const NodeCredentials &node,
                             std::optional<TargetAddress> target, std::chrono::milliseconds replyTimeout)
    : m_lower(std::move(lower)), m_encryptor(node.method, node.masterKey), m_decryptor(node.method, node.masterKey),
      m_clientRole(target.has_value()), m_pendingTarget(std::move(target)), m_replyTimeout(replyTimeout) {}

SessionStream::~SessionStream() {
    // The handler holds its own copy of the ReplyWatch. Clearing stream keeps it from closing a
    // lower stream that is destroyed with this object.
    if (m_replyWatch) {
        m_replyWatch->stream = nullptr;
        m_replyWatch->timer.cancel();
    }
}

asio::awaitable<void> SessionStream::waitForFirstWrite() {
    if (!m_firstWrite) {
        const auto executor = co_await asio::this_coro::executor;
        m_firstWrite = std::make_unique<asio::steady_timer>(executor);
    }
    m_firstWrite->expires_after(kFirstPayloadWait);
    std::error_code ignored;
    // The error is ignored because a first write cancelling this wait early is the expected case;
    // either way the read goes on after it.
    co_await m_firstWrite->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> SessionStream::watchForReply() {
    // The timer is armed once, only when the timeout is positive and before the peer's salt has
    // arrived.
    const bool watch = m_replyTimeout.count() > 0 && !m_decryptor.saltReceived();
    if (!watch || m_replyWatch)
        co_return;
    const auto executor = co_await asio::this_coro::executor;
    m_replyWatch = std::make_shared<ReplyWatch>(executor);
    m_replyWatch->stream = m_lower.get();
    m_replyWatch->timer.expires_after(m_replyTimeout);
    m_replyWatch->timer.async_wait([replyWatch = m_replyWatch](std::error_code error) {
        if (error || !replyWatch->stream)
            return;
        replyWatch->expired = true;
        replyWatch->stream->close();
    });
}

asio::awaitable<std::size_t> SessionStream::readLower(std::span<std::uint8_t> into) {
    try {
        const std::size_t read = co_await m_lower->readSome(into);
        co_return read;
    } catch (const std::system_error &failure) {
        throw lowerFailure(failure);
    }
}

std::optional<std::size_t> SessionStream::readLowerNow(std::span<std::uint8_t> into) {
    try {
        return m_lower->readNow(into);
    } catch (const std::system_error &failure) {
        throw lowerFailure(failure);
    }
}

bool SessionStream::takeLower(std::span<const std::uint8_t> raw) {
    // An empty read means the lower stream has ended. The reason is chosen in order: the reply
    // timer expired, no salt ever came, or the stream stopped in the middle of a record.
    if (raw.empty()) {
        if (m_replyWatch && m_replyWatch->expired)
            throw std::system_error(TunnelErrc::noReply);
        if (!m_decryptor.saltReceived())
            throw std::system_error(TunnelErrc::closedWithoutReply);
        if (!m_decryptor.atBoundary())
            throw std::system_error(TunnelErrc::truncated);
        // False marks a clean end that falls on a record boundary.
        return false;
    }
    // Any byte from the peer stops the reply timer.
    if (m_replyWatch)
        m_replyWatch->timer.cancel();
    // m_plain starts over only once it has been fully read; otherwise new plaintext is appended
    // after the unread part.
    if (plainEmpty()) {
        release(m_plain);
        m_plainOffset = 0;
        m_plain.reserve(raw.size()); // never more plaintext than sealed bytes
    }
    if (const std::error_code error = m_decryptor.decrypt(raw, m_plain))
        throw std::system_error(error);
    return true;
}

std::size_t SessionStream::takePlain(std::span<std::uint8_t> into) {
    // Copies as much as fits. For example, with a 10-byte buffer and 25 unread bytes at offset 0,
    // it copies 10 and the offset moves to 10.
    const std::size_t count = std::min(into.size(), m_plain.size() - m_plainOffset);
    std::memcpy(into.data(), m_plain.data() + m_plainOffset, count);
    m_plainOffset += count;
    if (plainEmpty()) {
        release(m_plain);
        m_plainOffset = 0;
    }
    return count;
}

asio::awaitable<void> SessionStream::writeLower(std::span<const std::uint8_t> bytes) {
    try {
        co_await m_lower->writeAll(bytes);
    } catch (const std::system_error &failure) {
        throw lowerFailure(failure);
    }
}

std::system_error SessionStream::lowerFailure(const std::system_error &failure) const {
    if (m_replyWatch && m_replyWatch->expired)
        return std::system_error(TunnelErrc::noReply);
    // A node that gives up on a session before answering (its next hop refused) may reset the
    // connection rather than end it, when our bytes were still unread.
    const std::error_code code = failure.code();
    const bool lost = code == asio::error::connection_reset || code == asio::error::broken_pipe
        || code == asio::error::connection_aborted || code == asio::error::eof;
    // Only a client that has not yet received the node's salt reports a lost connection as
    // closedWithoutReply; otherwise the error passes through unchanged.
    if (m_clientRole && lost && !m_decryptor.saltReceived())
        return std::system_error(TunnelErrc::closedWithoutReply);
    return failure;
}

asio::awaitable<TargetAddress> SessionStream::readTarget() {
    for (;;) {
        std::error_code error;
        const std::span<const std::uint8_t> available(m_plain.data() + m_plainOffset, m_plain.size() - m_plainOffset);
        if (const auto parsed = parseAddressHeader(available, error)) {
            // Any plaintext after the header stays in m_plain for the first readSome.
            m_plainOffset += parsed->headerSize;
            // Our reply's salt too: a reply sent back to us is a replay as well.
            if (m_replays)
                m_replays->add(m_encryptor.salt());
            if (plainEmpty()) {
                release(m_plain);
                m_plainOffset = 0;
            }
            co_return parsed->target;
        }
        if (error)
            throw std::system_error(error);
        // If the unread plaintext already reaches kMaxAddressHeader and still parses as no header,
        // the header is bad; this also keeps buffering from growing without bound.
        if (available.size() >= kMaxAddressHeader)
            throw std::system_error(TunnelErrc::badAddress);
        const bool more = co_await fillPlaintext();
        // The stream ended before the header was complete.
        if (!more)
            throw std::system_error(TunnelErrc::closedWithoutReply);
    }
}

asio::awaitable<bool> SessionStream::fillPlaintext() {
    const std::size_t before = m_plain.size() - m_plainOffset;
    // Loops until plaintext grows, because a read may carry only part of a record and add nothing.
    while (m_plain.size() - m_plainOffset == before) {
        co_await watchForReply();
        if (m_lower->canReadNow()) {
            // One buffer per thread serves here because takeLower decrypts the bytes before the
            // coroutine suspends again.
            const std::span<std::uint8_t> raw = sharedRawBuffer();
            const std::optional<std::size_t> read = readLowerNow(raw);
            if (!read) {
                co_await m_lower->waitReadable();
                continue;
            }
            if (!takeLower(raw.first(*read)))
                co_return false;
        } else {
            // A lower stream that only reads by waiting gets a buffer for that wait.
            std::vector<std::uint8_t> raw(kReadSize);
            const std::span<std::uint8_t> into(raw);
            const std::size_t read = co_await readLower(into);
            if (!takeLower(std::span<const std::uint8_t>(raw.data(), read)))
                co_return false;
        }
    }
    co_return true;
}

asio::awaitable<void> SessionStream::prepareRead() {
    if (m_pendingTarget)
        co_await waitForFirstWrite();
    // Checked again because a writeAll during the wait may already have sent the header and
    // cleared the target.
    if (m_pendingTarget)
        co_await sendPendingHeader();
}

asio::awaitable<std::size_t> SessionStream::readSome(std::span<std::uint8_t> into) {
    co_await prepareRead();
    if (plainEmpty()) {
        const bool more = co_await fillPlaintext();
        if (!more)
            co_return 0;
    }
    co_return takePlain(into);
}

std::optional<std::size_t> SessionStream::readNow(std::span<std::uint8_t> into) {
    // Returns nullopt while the header is unsent, so the caller goes to waitReadable, which sends
    // it.
    if (m_pendingTarget)
        return std::nullopt;
    while (plainEmpty()) {
        // The sealed bytes land in the caller's buffer and are opened before plaintext fills it.
        const std::optional<std::size_t> read = readLowerNow(into);
        if (!read)
            return std::nullopt;
        if (!takeLower(into.first(*read)))
            return 0;
    }
    return takePlain(into);
}

asio::awaitable<void> SessionStream::waitReadable() {
    co_await prepareRead();
    if (!plainEmpty())
        co_return;
    co_await watchForReply();
    co_await m_lower->waitReadable();
}

asio::awaitable<void> SessionStream::sendPendingHeader() {
    // Only from a read, before any write: the header goes out alone.
    std::vector<std::uint8_t> header;
    if (const std::error_code error = appendAddressHeader(*m_pendingTarget, header))
        throw std::system_error(error);
    // Cleared before the write, so that a writeAll during it does not send the header again; it
    // waits on m_headerInFlight instead.
    m_pendingTarget.reset();
    std::vector<std::uint8_t> sealed;
    m_encryptor.encrypt(header, sealed);
    if (!m_headerSent) {
        const auto executor = co_await asio::this_coro::executor;
        // Set to expire at time_point::max, so the timer never fires by itself; only cancel wakes
        // the writers waiting on it.
        m_headerSent = std::make_unique<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    }
    m_headerInFlight = true;
    try {
        const std::span<const std::uint8_t> bytes(sealed);
        co_await writeLower(bytes);
    } catch (...) {
        m_headerInFlight = false;
        // Also cancelled on failure, so that writers waiting in waitForHeader are not left
        // hanging.
        m_headerSent->cancel();
        throw;
    }
    m_headerInFlight = false;
    m_headerSent->cancel();
}

asio::awaitable<void> SessionStream::waitForHeader() {
    while (m_headerInFlight) {
        std::error_code ignored;
        auto token = asio::redirect_error(asio::use_awaitable, ignored);
        co_await m_headerSent->async_wait(token);
    }
}

asio::awaitable<void> SessionStream::writeAll(std::span<const std::uint8_t> bytes) {
    co_await waitForHeader();
    std::vector<std::uint8_t> sealedBytes; // held only while it is written
    // On the first write, the header and the payload are sealed together as one piece of
    // plaintext.
    if (m_pendingTarget) {
        std::vector<std::uint8_t> first;
        first.reserve(kMaxAddressHeader + bytes.size());
        if (const std::error_code error = appendAddressHeader(*m_pendingTarget, first))
            throw std::system_error(error);
        m_pendingTarget.reset();
        if (m_firstWrite)
            m_firstWrite->cancel();
        first.insert(first.end(), bytes.begin(), bytes.end());
        m_encryptor.encrypt(first, sealedBytes);
    } else {
        if (bytes.empty())
            co_return;
        m_encryptor.encrypt(bytes, sealedBytes);
    }
    const std::span<const std::uint8_t> sealed(sealedBytes);
    co_await writeLower(sealed);
}

asio::awaitable<void> SessionStream::finishWriting() {
    if (m_pendingTarget) {
        const std::span<const std::uint8_t> nothing;
        // An empty write still sends the pending header before the half-close.
        co_await writeAll(nothing);
    }
    co_await waitForHeader();
    co_await m_lower->finishWriting();
}

void SessionStream::close() {
    // Only the lower stream is closed; pending reads and writes on it then end with its error.
    m_lower->close();
}

} // namespace brimlo::tunnel
