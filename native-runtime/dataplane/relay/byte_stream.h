#pragma once
// An ordered, reliable byte stream with half-close: a client's socket, a direct connection, or a
// stream carried by a tunnel. Calls and handlers run on the data plane's I/O thread only.

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <system_error>

namespace brimlo::runtime_service {

using IoHandler = std::function<void(const std::error_code &, std::size_t)>;

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Completes with at least one byte, or with asio::error::eof once the peer finished sending.
    virtual void readSome(asio::mutable_buffer buffer, IoHandler handler) = 0;
    // Completes once the whole buffer is written, or fails.
    virtual void write(asio::const_buffer buffer, IoHandler handler) = 0;
    // Tells the peer that nothing more will be sent; reading goes on.
    virtual void shutdownSend() = 0;
    // Cancels what is pending (handlers see asio::error::operation_aborted) and releases the stream.
    virtual void close() = 0;
    // The plain socket under the stream, when there is one, so relays may splice on Linux.
    virtual asio::ip::tcp::socket *plainSocket() { return nullptr; }

    // A stream that can read without waiting lets a relay hold no buffer while it is silent:
    // readNow() gives at least one byte, or fails (asio::error::eof at the end), or gives 0 with
    // asio::error::would_block; then waitReadable() completes once a read would not wait.
    virtual bool canReadNow() const { return false; }
    virtual std::size_t readNow(asio::mutable_buffer buffer, std::error_code &error) {
        (void)buffer;
        error = asio::error::operation_not_supported;
        return 0;
    }
    virtual void waitReadable(std::function<void(const std::error_code &)> handler) {
        handler(asio::error::operation_not_supported);
    }
};

class TcpStream final : public ByteStream {
public:
    explicit TcpStream(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

    void readSome(asio::mutable_buffer buffer, IoHandler handler) override;
    void write(asio::const_buffer buffer, IoHandler handler) override;
    void shutdownSend() override;
    void close() override;
    asio::ip::tcp::socket *plainSocket() override { return &m_socket; }

private:
    asio::ip::tcp::socket m_socket;
};

} // namespace brimlo::runtime_service
