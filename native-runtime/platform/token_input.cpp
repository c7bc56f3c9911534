#include "platform/token_input.h"

#include "platform/command_line.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace brimlo::runtime_service {

std::optional<QString> readTokenLine(int fd) {
    // One byte at a time, so nothing past the line is taken from a stream that others read on.
    QByteArray line;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        if (byte == '\n')
            break;
        if (line.size() >= kMaxTokenChars)
            return std::nullopt;
        line.append(byte);
    }
    const QString token = QString::fromLatin1(line);
    if (!isTokenText(token))
        return std::nullopt;
    return token;
}

} // namespace brimlo::runtime_service
