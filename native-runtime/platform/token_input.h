#pragma once
// Reads the handshake token that the launching process writes to our standard input.

#include <QString>
#include <optional>

namespace brimlo::runtime_service {

// The first line of file descriptor fd (without its line feed) when it is token text; none on
// end of input, a read error, an over-long line or anything but base64url.
std::optional<QString> readTokenLine(int fd);

} // namespace brimlo::runtime_service
