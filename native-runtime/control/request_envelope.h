#pragma once
// Reading one request line and writing its one reply line.

#include "protocol/command_error.h"
#include "protocol/json_text.h"

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace brimlo::runtime_service {

struct Request {
    std::int64_t id = 0;
    std::string method;
    Json params = Json::object();
};

// A line that names a valid id but is not a usable request: answered with an error.
struct RejectedRequest {
    std::int64_t id = 0;
    CommandError error;
};

// A line without a usable id: there is nothing to answer, only something to log.
struct UnanswerableLine {
    QString reason;
};

using ParsedLine = std::variant<Request, RejectedRequest, UnanswerableLine>;

ParsedLine parseRequestLine(const QByteArray &line);

bool isStrictUtf8(QByteArrayView bytes);

// Compact reply lines; a reply that would exceed the line limit becomes an error reply.
QByteArray successReplyLine(std::int64_t id, const Json &result);
QByteArray errorReplyLine(std::int64_t id, const CommandError &error);

} // namespace brimlo::runtime_service
