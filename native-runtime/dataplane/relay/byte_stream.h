#pragma once
// An ordered, reliable byte stream with half-close, driven by Asio coroutines: a client's socket,
// a direct connection, or a node session on top of another stream (which is how a session nests
// inside a session for a two-hop route). Failures are thrown as std::system_error. Calls run on
// the data plane's I/O thread only.
//
// Streams that can also read without waiting (readNow) let a reader hold no buffer while the
// peer is silent: it reads into a buffer it has only for that call, and on "would wait" awaits
// waitReadable() with nothing allocated.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace brimlo::runtime_service {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // At least one byte, or 0 when the peer has finished sending.
    virtual asio::awaitable<std::size_t> readSome(std::span<std::uint8_t> into) = 0;
    virtual asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes) = 0;
    // No more bytes follow from this side; reading goes on (half-close).
    virtual asio::awaitable<void> finishWriting() = 0;
    // Aborts both directions; pending operations fail. Safe to call more than once.
    virtual void close() = 0;
    // The plain socket under the stream, when there is one, so relays may copy without waiting
    // and splice on Linux.
    virtual asio::ip::tcp::socket *plainSocket() { return nullptr; }

    // Whether this stream reads without waiting (false once closed).
    virtual bool canReadNow() const { return false; }
    // What is there, without waiting: at least one byte, 0 at the end of the stream, or none when
    // the read would wait. Throws like readSome().
    virtual std::optional<std::size_t> readNow(std::span<std::uint8_t> into) {
        (void)into;
        return std::nullopt;
    }
    // Returns once readNow() would not wait: bytes, the end or a failure are there (the failure
    // itself is reported by the next read). It may throw what it met on the way (a client
    // session sends its header first); readers then read, and the read reports it.
    virtual asio::awaitable<void> waitReadable() { co_return; }
};

class TcpByteStream final : public ByteStream {
public:
    explicit TcpByteStream(asio::ip::tcp::socket socket);

    asio::awaitable<std::size_t> readSome(std::span<std::uint8_t> into) override;
    asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<void> finishWriting() override;
    void close() override;
    asio::ip::tcp::socket *plainSocket() override { return &m_socket; }
    bool canReadNow() const override { return m_socket.is_open(); }
    std::optional<std::size_t> readNow(std::span<std::uint8_t> into) override;
    asio::awaitable<void> waitReadable() override;

    asio::ip::tcp::socket &socket() { return m_socket; }

private:
    asio::ip::tcp::socket m_socket;
};

} // namespace brimlo::runtime_service
