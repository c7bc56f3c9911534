#pragma once
// A bidirectional byte stream driven by Asio coroutines. Plain TCP is one; a node session on
// top of any other stream is another, which is how a session nests inside a session for a
// two-hop route. Failures are thrown as std::system_error.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <span>

namespace brimlo::tunnel {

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
};

class TcpByteStream final : public ByteStream {
public:
    explicit TcpByteStream(asio::ip::tcp::socket socket);

    asio::awaitable<std::size_t> readSome(std::span<std::uint8_t> into) override;
    asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes) override;
    asio::awaitable<void> finishWriting() override;
    void close() override;

    asio::ip::tcp::socket &socket() { return m_socket; }

private:
    asio::ip::tcp::socket m_socket;
};

} // namespace brimlo::tunnel
