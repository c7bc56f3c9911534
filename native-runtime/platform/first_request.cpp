/*
 * Reads the first request line from a descriptor and tells whether it asks for TUN capture.
 * Reading stops at the first line feed, so later bytes stay in the descriptor for the next reader.
 * The check needs a setCaptureMode method and an object params whose mode equals the contract's
 * TUN mode.
 */
#include "platform/first_request.h"

#include "protocol/runtime_contract.h"
#include "protocol/protocol_limits.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <unistd.h>

namespace brimlo::runtime_service {

QByteArray readFirstLine(int fd) {
    QByteArray line;
    // One byte at a time: whatever follows the line stays in the descriptor for the channel.
    while (line.size() <= maxWireLineBytes) {
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        line.append(byte);
        if (byte == '\n')
            break;
    }
    return line;
}

bool asksForTunCapture(const QByteArray &line) {
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
    // malformed input gives false.
    const auto request = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (!request.is_object())
        return false;
    const auto method = request.find("method");
    const auto params = request.find("params");
    if (method == request.end() || params == request.end() || !params->is_object())
        return false;
    const auto mode = params->find("mode");
    return *method == "setCaptureMode" && mode != params->end()
        && *mode == std::string(contract::captureModeTun);
}

} // namespace brimlo::runtime_service
