/*
 * Marks descriptors close-on-exec or non-inheritable, and closes listeners so no other holder
 * keeps accepting.
 */
#include "dataplane/socket_inheritance.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#endif

namespace brimlo::runtime_service {

void keepFromChildren(std::intptr_t descriptor) {
#ifdef _WIN32
    ::SetHandleInformation(reinterpret_cast<HANDLE>(descriptor), HANDLE_FLAG_INHERIT, 0);
#else
    const int flags = ::fcntl(int(descriptor), F_GETFD);
    // When F_GETFD fails, the descriptor is left untouched.
    if (flags >= 0)
        ::fcntl(int(descriptor), F_SETFD, flags | FD_CLOEXEC);
#endif
}

void closeListener(asio::ip::tcp::acceptor &acceptor) {
#ifndef _WIN32
    // shutdown acts on the shared socket, which close alone would not.
    if (acceptor.is_open())
        ::shutdown(int(acceptor.native_handle()), SHUT_RDWR);
#endif
    std::error_code ignored;
    acceptor.close(ignored);
}

} // namespace brimlo::runtime_service
