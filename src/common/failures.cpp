/*
 * Builds the failure types. Each passes a message to Failure and keeps its own detail fields
 * beside it, such as codes, stages, exit codes or link causes. describeException turns any
 * exception_ptr into text.
 */
#include "common/failures.h"

namespace brimlo {

// The message is also converted once to a UTF-8 std::string and kept alongside the QString.
Failure::Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

InvalidArgumentError::InvalidArgumentError(QString argumentName, QString message, QString invalidValue)
    : Failure(std::move(message)), m_name(std::move(argumentName)), m_value(std::move(invalidValue)) {}

RuntimeError::RuntimeError(QString message, std::optional<QString> code, std::optional<QString> stage)
    : Failure(std::move(message)), m_code(std::move(code)), m_stage(std::move(stage)) {}

static QString launchText(const std::optional<qint64> &code) {
    // Without an OS error code the parenthesized part is left out; code 2 gives "... could not be
    // launched (OS error 2)".
    if (!code)
        return QStringLiteral("Brimlo native runtime could not be launched");
    return QStringLiteral("Brimlo native runtime could not be launched (OS error %1)").arg(*code);
}

RuntimeLaunchError::RuntimeLaunchError(std::optional<qint64> osErrorCode)
    : Failure(launchText(osErrorCode)), m_osErrorCode(osErrorCode) {}

RuntimeExitError::RuntimeExitError(int exitCode)
    : Failure(QStringLiteral("Brimlo 隧道运行时进程异常退出（%1），请重试").arg(exitCode)), m_exitCode(exitCode) {}

AuthorizationUrlError::AuthorizationUrlError()
    : Failure(QStringLiteral("bootstrap.access.authorization_url 无效")) {}

// This is an IdentityReadError with a fixed message, so handlers for identity read failures also
// catch it.
ClientEnvironmentError::ClientEnvironmentError() : IdentityReadError(QStringLiteral("客户端环境不可用")) {}

PlatformChannelError::PlatformChannelError(QString code, QString message, QVariant details)
    : Failure(std::move(message)), m_code(std::move(code)), m_details(std::move(details)) {}

static QString linkText(ExternalLinkFailure failure, const std::optional<QString> &cause) {
    // invalidUrl ignores the cause; for other failures a present cause is appended in parentheses.
    if (failure == ExternalLinkFailure::invalidUrl)
        return QStringLiteral("ExternalLinkException: invalid URL");
    QString text = QStringLiteral("ExternalLinkException: no external application could open the URL");
    if (cause)
        text += QStringLiteral(" (") + *cause + QStringLiteral(")");
    return text;
}

ExternalLinkException::ExternalLinkException(ExternalLinkFailure failure, std::optional<QString> cause)
    : Failure(linkText(failure, cause)), m_failure(failure), m_cause(std::move(cause)) {}

QString describeException(std::exception_ptr error) {
    // A null exception_ptr skips the rethrow and yields "unknown error". Failure is matched before
    // std::exception so its own message is used, and exceptions of any other type also end as
    // "unknown error".
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return failure.message();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace brimlo
