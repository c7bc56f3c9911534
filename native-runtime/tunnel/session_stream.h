#pragma once
// One encrypted session on top of another stream, in either role.
//
// Client: the target's address header goes out in front of the first bytes written, so a
// request leaves in one segment as peers expect. A read that comes first (a relay reads both
// ways at once) gives the first write a moment before it sends the header alone, for protocols
// where the server speaks first.
// Server: readTarget() reads the address header first; bytes after it are the first payload.
//
// Each call seals or opens at most what it was given or one read of the lower stream, so the
// memory a session holds is bounded by a few chunks. Buffers exist only while bytes are in
// flight: a lower stream that reads without waiting is read into a buffer shared by the thread
// and opened at once, and plaintext, sealed bytes and partial chunks are released once passed on.
// An idle session holds its ciphers and nothing else.

#include "tunnel/byte_stream.h"
#include "tunnel/node_credentials.h"
#include "tunnel/stream_cipher.h"
#include "tunnel/target_address.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace brimlo::tunnel {

class SessionStream final : public ByteStream {
public:
    // `replyTimeout` bounds the wait for the node's first bytes once the request is out: some
    // nodes answer a wrong key with silence rather than a close. Zero waits without a limit.
    static std::unique_ptr<SessionStream> client(std::unique_ptr<ByteStream> lower, const NodeCredentials &node,
                                                 TargetAddress target,
                                                 std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(0));
    // `replays`: a node's memory of salts: a session that shows one seen before fails with
    // replayedSalt; the salts of verified sessions, and the one this side sends, go into it.
    static std::unique_ptr<SessionStream> server(std::unique_ptr<ByteStream> lower, const NodeCredentials &node,
                                                 std::shared_ptr<SaltFilter> replays = nullptr);

    // Server role: the target the client asked for. Throws authenticationFailed, replayedSalt,
    // badChunkLength, badAddress, truncated or closedWithoutReply (the client sent nothing usable).
    asio::awaitable<TargetAddress> readTarget();

    // Throws closedWithoutReply when the peer ends or resets the stream before its first byte
    // (in the client role the usual sign of a wrong key or of a next hop that refused), noReply
    // when the reply time-out passes first, truncated when it ends inside a chunk,
    // authenticationFailed on altered bytes. Writes fail with closedWithoutReply in the same case.
    asio::awaitable<std::size_t> readSome(std::span<std::uint8_t> into) override;
    asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<void> finishWriting() override;
    void close() override;
    // The stream underneath, for a node that keeps reading a failed session before closing it.
    ByteStream &lower() { return *m_lower; }
    // When the lower stream can. Before the client's header is out a read would wait for it:
    // readNow() gives none, and waitReadable() sends the header as readSome() does.
    bool canReadNow() const override { return m_lower->canReadNow(); }
    std::optional<std::size_t> readNow(std::span<std::uint8_t> into) override;
    asio::awaitable<void> waitReadable() override;
    ~SessionStream() override;

private:
    struct ReplyWatch;

    SessionStream(std::unique_ptr<ByteStream> lower, const NodeCredentials &node, std::optional<TargetAddress> target,
                  std::chrono::milliseconds replyTimeout);
    asio::awaitable<void> watchForReply();
    asio::awaitable<std::size_t> readLower(std::span<std::uint8_t> into);
    std::optional<std::size_t> readLowerNow(std::span<std::uint8_t> into);
    // Opens bytes of the lower stream; false (after checking for a clean end) when they are none.
    bool takeLower(std::span<const std::uint8_t> raw);
    std::size_t takePlain(std::span<std::uint8_t> into);
    bool plainEmpty() const { return m_plainOffset == m_plain.size(); }
    asio::awaitable<void> writeLower(std::span<const std::uint8_t> bytes);
    // A failure of the lower stream, as this session reports it.
    std::system_error lowerFailure(const std::system_error &failure) const;

    // Client role: the header goes out before the first read waits for the node.
    asio::awaitable<void> prepareRead();
    asio::awaitable<void> sendPendingHeader();
    // Client role, from a read before any write: waits a moment for the first bytes to write.
    asio::awaitable<void> waitForFirstWrite();
    // A read may send the header while the owner starts a write: writes wait for it.
    asio::awaitable<void> waitForHeader();
    // Reads the lower stream until more plaintext is available; false at a clean end of stream.
    asio::awaitable<bool> fillPlaintext();

    std::unique_ptr<ByteStream> m_lower;
    StreamEncryptor m_encryptor;
    StreamDecryptor m_decryptor;
    bool m_clientRole;
    std::optional<TargetAddress> m_pendingTarget; // client role, until sent
    std::shared_ptr<SaltFilter> m_replays;        // server role
    std::vector<std::uint8_t> m_plain; // opened and not yet read; empty without capacity when idle
    std::size_t m_plainOffset = 0;
    std::chrono::milliseconds m_replyTimeout;
    std::shared_ptr<ReplyWatch> m_replyWatch;
    bool m_headerInFlight = false;
    std::unique_ptr<asio::steady_timer> m_headerSent;
    std::unique_ptr<asio::steady_timer> m_firstWrite; // cancelled when the first write takes the header
};

} // namespace brimlo::tunnel
