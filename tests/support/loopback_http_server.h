/*
 * One acceptor thread takes connections and starts a worker thread per client, recording each
 * socket and thread under a mutex; workers parse request heads from a per-connection buffer and
 * answer by path. The destructor stops the acceptor first, then shuts every client socket down to
 * wake blocked workers, joins them, and only then closes the descriptors. Requests are counted as
 * heads arrive, before any answer is sent.
 */
#pragma once
// A small HTTP/1.1 origin server on 127.0.0.1 with a port the system chooses, serving on threads
// of its own so a test may block (waiting for curl, say) while it answers.
//   GET /hello       -> "hello"
//   GET /bytes/N     -> N bytes of 'x' (Content-Length)
//   GET /chunked/N   -> N bytes of 'y' in chunks of up to 1000
// Connections stay open between requests unless the request says "Connection: close".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimlo::test {

class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        // When socket, bind, listen or getsockname fails, the constructor returns with port() 0
        // and no acceptor thread, which the destructor handles because the thread is not joinable.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // sin_port stays 0 from value-initialisation, so the system picks the port, which
        // getsockname reads back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(m_listener, 128) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackHttpServer() {
        // Shutting the listener down makes a blocked accept4 fail, which ends acceptLoop.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_acceptor.joinable())
            m_acceptor.join();
        // Holding the mutex while joining is fine: acceptLoop has already exited and workers never
        // take the mutex.
        std::lock_guard lock(m_mutex);
        // Shutdown wakes workers blocked in recv or send, so the joins below return.
        for (int client : m_clients)
            ::shutdown(client, SHUT_RDWR);
        for (auto &worker : m_workers)
            worker.join();
        for (int client : m_clients)
            ::close(client);
    }

    std::uint16_t port() const { return m_port; }
    int requestsServed() const { return m_requests; }

private:
    void acceptLoop() {
        while (!m_stopping) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::lock_guard lock(m_mutex);
            m_clients.push_back(client);
            m_workers.emplace_back([this, client] { serve(client); });
        }
    }

    static bool sendAll(int fd, const std::string &data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }

    void serve(int fd) {
        std::string buffer;
        char chunk[16384];
        while (true) {
            std::size_t end;
            // Reads until a full head is buffered; bytes after the blank line stay in buffer and
            // are taken as the start of the next request.
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0)
                    return;
                buffer.append(chunk, std::size_t(n));
            }
            const std::string head = buffer.substr(0, end + 4);
            buffer.erase(0, end + 4);
            ++m_requests;
            const auto space = head.find(' ');
            // The path is the text between the first and second spaces, e.g. "GET /bytes/10
            // HTTP/1.1" gives "/bytes/10".
            const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
            const bool close = head.find("Connection: close") != std::string::npos
                || head.find("connection: close") != std::string::npos;
            std::string response;
            if (path == "/hello") {
                response = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
            } else if (path.rfind("/bytes/", 0) == 0) {
                // The length follows the seven-character prefix; e.g. "/bytes/70000" sends the
                // head, then a 65536-byte block and a 4464-byte block.
                const auto size = std::stoull(path.substr(7));
                response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
                if (!sendAll(fd, response))
                    break;
                const std::string block(65536, 'x');
                std::uint64_t left = size;
                while (left > 0) {
                    const auto part = std::min<std::uint64_t>(left, block.size());
                    if (!sendAll(fd, block.substr(0, part)))
                        break;
                    left -= part;
                }
                // Cleared because head and body were already sent in pieces, so the common send
                // below is skipped.
                response.clear();
            } else if (path.rfind("/chunked/", 0) == 0) {
                auto left = std::stoull(path.substr(9));
                response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
                while (left > 0) {
                    const auto part = std::min<std::uint64_t>(left, 1000);
                    char size[32];
                    // Each chunk's size is written in hex, e.g. 2500 bytes become chunks of 3e8,
                    // 3e8 and 1f4, then the zero-size terminator.
                    std::snprintf(size, sizeof(size), "%llx\r\n", static_cast<unsigned long long>(part));
                    response += size + std::string(part, 'y') + "\r\n";
                    left -= part;
                }
                response += "0\r\n\r\n";
            } else {
                response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            }
            if (!response.empty() && !sendAll(fd, response))
                break;
            if (close)
                break;
        }
        ::shutdown(fd, SHUT_WR); // closed by the destructor, so the number is never reused under a worker
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    // Atomic because workers increment it on their threads while tests read requestsServed() on
    // their own.
    std::atomic<int> m_requests{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_clients;
    std::vector<std::thread> m_workers;
};

} // namespace brimlo::test
