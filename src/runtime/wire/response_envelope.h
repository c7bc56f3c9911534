#pragma once
// Reading one response line of the runtime into a checked envelope.

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace brimlo {

struct ResponseEnvelope {
    quint64 id = 0;
    // Present exactly for a success; may hold null.
    std::optional<nlohmann::ordered_json> result;
    // Present exactly for an error reply.
    std::optional<QString> error;
    std::optional<QString> errorCode;
    std::optional<QString> errorStage;
};

// Why a line is not a valid response; detail is the text that goes into the protocol error.
class MalformedResponse : public std::exception {
public:
    explicit MalformedResponse(QString detail) : m_detail(std::move(detail)) {}
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override { return "malformed runtime response"; }

private:
    QString m_detail;
};

// Checks, in this order: JSON syntax, an object, only known members, exactly one of result and
// error with well-formed error fields, a positive integer id. Throws MalformedResponse.
ResponseEnvelope readResponseEnvelope(std::string_view line);

} // namespace brimlo
