#pragma once
// A value that breaks a protocol rule. Each program turns it into its own failure kind: the
// client into a format or schema error, the runtime into a refusal with its error code.

#include <QString>

#include <stdexcept>

namespace brimlo {

class FormatViolation : public std::runtime_error {
public:
    explicit FormatViolation(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace brimlo
