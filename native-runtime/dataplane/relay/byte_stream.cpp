/*
 * Implements the byte stream over a plain TCP socket. The constructor turns on no-delay and
 * non-blocking mode so that readNow() can try a read at once, while readSome(), writeAll() and
 * waitReadable() go through Asio's reactor as coroutines. End of stream comes back as 0, a read
 * that would wait as no value, and other failures are thrown as std::system_error.
 */
#include "dataplane/relay/byte_stream.h"

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <poll.h>

namespace brimlo::runtime_service {

TcpByteStream::TcpByteStream(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {
    std::error_code ignored;
    // Failure to set either option is ignored; the stream still works without them.
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // For readNow(); asynchronous operations are not affected.
    m_socket.non_blocking(true, ignored);
}

std::optional<std::size_t> TcpByteStream::readNow(std::span<std::uint8_t> into) {
    std::error_code error;
    const std::size_t read = m_socket.read_some(asio::buffer(into.data(), into.size()), error);
    // Both codes mean "nothing now", so the caller awaits waitReadable() instead of reading again.
    if (error == asio::error::would_block || error == asio::error::try_again)
        return std::nullopt;
    if (error == asio::error::eof)
        return 0;
    if (error)
        throw std::system_error(error);
    return read;
}

asio::awaitable<void> TcpByteStream::waitReadable() {
    if (!m_socket.is_open())
        co_return;
    // The reactor reports edges: bytes that came while nobody waited would never wake this wait,
    // so look first. Nothing runs between the look and the wait on this thread.
    pollfd readable{m_socket.native_handle(), POLLIN, 0};
    // A zero timeout returns at once. Any nonzero result (readable, hang-up, error, or -1 when
    // poll itself fails) skips the wait, and the next read reports what is there.
    if (::poll(&readable, 1, 0) != 0)
        co_return;
    std::error_code ignored;
    auto token = asio::redirect_error(asio::use_awaitable, ignored);
    // A failed or cancelled wait is swallowed; the read that follows reports it.
    co_await m_socket.async_wait(asio::socket_base::wait_read, token);
}

asio::awaitable<std::size_t> TcpByteStream::readSome(std::span<std::uint8_t> into) {
    std::error_code error;
    const auto buffer = asio::buffer(into.data(), into.size());
    auto token = asio::redirect_error(asio::use_awaitable, error);
    const std::size_t read = co_await m_socket.async_read_some(buffer, token);
    // The peer's end becomes 0, the value readSome() promises for a finished stream.
    if (error == asio::error::eof)
        co_return 0;
    if (error)
        throw std::system_error(error);
    co_return read;
}

asio::awaitable<void> TcpByteStream::writeAll(std::span<const std::uint8_t> bytes) {
    const auto buffer = asio::buffer(bytes.data(), bytes.size());
    co_await asio::async_write(m_socket, buffer, asio::use_awaitable);
}

asio::awaitable<void> TcpByteStream::finishWriting() {
    std::error_code error;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    // A socket that is no longer connected counts as already finished, so only other errors throw.
    if (error && error != asio::error::not_connected)
        throw std::system_error(error);
    co_return;
}

void TcpByteStream::close() {
    std::error_code ignored;
    m_socket.close(ignored);
}

} // namespace brimlo::runtime_service
