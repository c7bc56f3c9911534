#pragma once
// The typed failures raised below the controller. Each carries one fixed message;
// the issue builder in copy/ classifies them into user-presentable issues.

#include <QString>
#include <QVariant>
#include <exception>
#include <optional>
#include <string>

namespace brimlo {

// Base of every failure the client raises itself.
class Failure : public std::exception {
public:
    explicit Failure(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A failure that carries only a fixed message ("Brimlo 隧道运行时连接已关闭" ...).
class StateError : public Failure {
public:
    using Failure::Failure;
};

// A caller passed a value that is outside what the function accepts (a programming error).
class InvalidArgumentError : public Failure {
public:
    InvalidArgumentError(QString argumentName, QString message, QString invalidValue = {});
    const QString &argumentName() const { return m_name; }
    const QString &invalidValue() const { return m_value; }

private:
    QString m_name;
    QString m_value;
};

// An error reply of the runtime, or a failure of the TUN service launch.
class RuntimeError : public Failure {
public:
    RuntimeError(QString message, std::optional<QString> code = std::nullopt,
                 std::optional<QString> stage = std::nullopt);
    const std::optional<QString> &code() const { return m_code; }
    const std::optional<QString> &stage() const { return m_stage; }

private:
    std::optional<QString> m_code;
    std::optional<QString> m_stage;
};

// A wait that gave up (request time-out, or the time-out of any awaited step).
class TimeoutError : public Failure {
public:
    using Failure::Failure;
};

// The runtime executable could not be started.
class RuntimeLaunchError : public Failure {
public:
    explicit RuntimeLaunchError(std::optional<qint64> osErrorCode = std::nullopt);
    const std::optional<qint64> &osErrorCode() const { return m_osErrorCode; }

private:
    std::optional<qint64> m_osErrorCode;
};

// The runtime process ended while requests were waiting.
class RuntimeExitError : public Failure {
public:
    explicit RuntimeExitError(int exitCode);
    int exitCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

// Malformed input that is not a schema breach: framing, UTF-8, unparsable JSON text.
class FormatError : public Failure {
public:
    using Failure::Failure;
};

// A runtime reply broke its schema.
class SchemaError : public FormatError {
public:
    using FormatError::FormatError;
};

// The access state's authorization URL is not a safe web URL.
class AuthorizationUrlError : public Failure {
public:
    AuthorizationUrlError();
    static QString code() { return QStringLiteral("invalid_authorization_url"); }
    static QString stage() { return QStringLiteral("bootstrap_access"); }
};

// Any failure to read the device identity.
class IdentityReadError : public Failure {
public:
    using Failure::Failure;
};

// The device key could not be read, created or locked.
class DeviceKeyError : public IdentityReadError {
public:
    using IdentityReadError::IdentityReadError;
};

// The host could not tell the client its environment.
class ClientEnvironmentError : public IdentityReadError {
public:
    ClientEnvironmentError();
};

// A failure answered by the host's method channel: code, message and details.
class PlatformChannelError : public Failure {
public:
    PlatformChannelError(QString code, QString message, QVariant details = {});
    const QString &code() const { return m_code; }
    const QVariant &details() const { return m_details; }

private:
    QString m_code;
    QVariant m_details;
};

enum class ExternalLinkFailure { invalidUrl, unavailable };

// A link could not be handed to an external application.
class ExternalLinkException : public Failure {
public:
    explicit ExternalLinkException(ExternalLinkFailure failure, std::optional<QString> cause = std::nullopt);
    ExternalLinkFailure failure() const { return m_failure; }
    const std::optional<QString> &cause() const { return m_cause; }

private:
    ExternalLinkFailure m_failure;
    std::optional<QString> m_cause;
};

// A bare text raised as an error (for example a status's last error).
class TextError : public Failure {
public:
    using Failure::Failure;
};

// The text of any caught exception, for messages that embed a cause.
QString describeException(std::exception_ptr error);

} // namespace brimlo
