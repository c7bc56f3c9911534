#include "dataplane/relay/byte_stream.h"

#include <asio/write.hpp>

namespace brimlo::runtime_service {

void TcpStream::readSome(asio::mutable_buffer buffer, IoHandler handler) {
    m_socket.async_read_some(buffer, std::move(handler));
}

void TcpStream::write(asio::const_buffer buffer, IoHandler handler) {
    asio::async_write(m_socket, buffer, std::move(handler));
}

void TcpStream::shutdownSend() {
    std::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

void TcpStream::close() {
    std::error_code ignored;
    m_socket.close(ignored);
}

} // namespace brimlo::runtime_service
