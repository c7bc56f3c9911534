/*
 * Both servers run as detached coroutines on the caller's io_context, so they serve only while
 * that context runs; closing the acceptor or socket in the destructor makes the pending operation
 * fail and the loop end. ContentServer shares its content and request count through a shared_ptr,
 * so per-connection coroutines keep them alive after the server is gone. fetchThrough works over
 * any stream with awaitable writeAll and readSome, where a read of zero marks the end.
 */
#pragma once
// Small loopback servers that tunnel tests fetch from, on ports the system picks (or on an
// address and port given, for tests that build a network of namespaces).
//  - ContentServer: reads a request up to an empty line, answers with its content, closes.
//  - DatagramEchoServer: answers every datagram with "echo:" and the datagram.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace brimlo::testing {

// The same seed always gives the same bytes: the mt19937 sequence is fixed for a seed, and each
// output is cut to its low byte.
inline std::vector<std::uint8_t> randomContent(std::size_t size, unsigned seed = 1) {
    std::mt19937 engine(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto &byte : bytes)
        byte = std::uint8_t(engine());
    return bytes;
}

class ContentServer {
public:
    ContentServer(asio::io_context &io, std::vector<std::uint8_t> content,
                  asio::ip::tcp::endpoint at = {asio::ip::address_v4::loopback(), 0})
        : m_acceptor(io, at), m_content(std::make_shared<Content>()) {
        m_content->bytes = std::move(content);
        // The loop gets a raw pointer to m_acceptor but its own copy of the shared content
        // pointer.
        asio::co_spawn(io, acceptLoop(&m_acceptor, m_content), asio::detached);
    }
    ~ContentServer() {
        std::error_code ignored;
        m_acceptor.close(ignored);
    }

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    const std::vector<std::uint8_t> &content() const { return m_content->bytes; }
    std::int64_t requests() const { return m_content->requests; }

private:
    struct Content {
        std::vector<std::uint8_t> bytes;
        std::int64_t requests = 0;
    };

    static asio::awaitable<void> serve(asio::ip::tcp::socket socket, std::shared_ptr<Content> content) {
        std::error_code error;
        asio::streambuf request;
        auto readToken = asio::redirect_error(asio::use_awaitable, error);
        // Waits only for the blank line ending the request head; what the request says is never
        // examined, and a read error drops the connection uncounted.
        co_await asio::async_read_until(socket, request, "\r\n\r\n", readToken);
        if (error)
            co_return;
        ++content->requests;
        const auto body = asio::buffer(content->bytes);
        auto writeToken = asio::redirect_error(asio::use_awaitable, error);
        co_await asio::async_write(socket, body, writeToken);
        // Half-closing tells the client the content is complete while the socket stays readable.
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
        // Wait for the client's close so the last bytes are not cut off by a reset.
        char sink[256];
        auto drainToken = asio::redirect_error(asio::use_awaitable, error);
        while (!error)
            co_await socket.async_read_some(asio::buffer(sink), drainToken);
    }

    static asio::awaitable<void> acceptLoop(asio::ip::tcp::acceptor *acceptor, std::shared_ptr<Content> content) {
        for (;;) {
            std::error_code error;
            auto token = asio::redirect_error(asio::use_awaitable, error);
            asio::ip::tcp::socket socket = co_await acceptor->async_accept(token);
            if (error)
                co_return;
            // Each connection runs as its own coroutine, so a slow client does not hold up further
            // accepts.
            const auto executor = socket.get_executor();
            asio::co_spawn(executor, serve(std::move(socket), content), asio::detached);
        }
    }

    asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<Content> m_content;
};

class DatagramEchoServer {
public:
    explicit DatagramEchoServer(asio::io_context &io, asio::ip::udp::endpoint at = {asio::ip::address_v4::loopback(), 0})
        : m_socket(io, at) {
        asio::co_spawn(io, echoLoop(&m_socket), asio::detached);
    }
    ~DatagramEchoServer() {
        std::error_code ignored;
        m_socket.close(ignored);
    }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }

private:
    static asio::awaitable<void> echoLoop(asio::ip::udp::socket *socket) {
        // 65536 bytes holds any UDP payload, so received datagrams are not truncated.
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            std::error_code error;
            asio::ip::udp::endpoint peer;
            auto token = asio::redirect_error(asio::use_awaitable, error);
            const std::size_t size = co_await socket->async_receive_from(asio::buffer(buffer), peer, token);
            if (error)
                co_return;
            // E.g. datagram "ab" is answered with "echo:ab", sent back to the address it came
            // from.
            std::vector<std::uint8_t> answer{'e', 'c', 'h', 'o', ':'};
            answer.insert(answer.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(size));
            auto sendToken = asio::redirect_error(asio::use_awaitable, error);
            // A send error is ignored: error is reset before the next receive.
            co_await socket->async_send_to(asio::buffer(answer), peer, sendToken);
        }
    }

    asio::ip::udp::socket m_socket;
};

// Sends a request through `stream` and reads until the far end finishes.
template <typename Stream>
asio::awaitable<std::vector<std::uint8_t>> fetchThrough(Stream &stream) {
    // The request only has to end with a blank line, which is all ContentServer waits for.
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(request.data()), request.size());
    co_await stream.writeAll(bytes);
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> buffer(32 * 1024);
    for (;;) {
        const std::size_t read = co_await stream.readSome(buffer);
        // A zero-byte read is taken as end of stream; everything received before it is returned.
        if (read == 0)
            break;
        received.insert(received.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(read));
    }
    co_return received;
}

} // namespace brimlo::testing
