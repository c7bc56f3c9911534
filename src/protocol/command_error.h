#pragma once
// A refused command: becomes an `error` reply with its code and stage.

#include "protocol/runtime_error_codes.h"

#include <QString>
#include <exception>
#include <string>

namespace brimlo::runtime_service {

class CommandError : public std::exception {
public:
    CommandError(QString message, QString code = {}, QString stage = {})
        : m_message(std::move(message)), m_code(std::move(code)), m_stage(std::move(stage)),
          m_utf8(m_message.toStdString()) {}
    CommandError(QString message, RuntimeErrorCode code, RuntimeErrorStage stage)
        : CommandError(std::move(message), errorCodeText(code), errorStageText(stage)) {}

    const QString &message() const { return m_message; }
    // Empty when the reply carries no `error_code` / `error_stage`.
    const QString &code() const { return m_code; }
    const QString &stage() const { return m_stage; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    QString m_code;
    QString m_stage;
    std::string m_utf8;
};

} // namespace brimlo::runtime_service
