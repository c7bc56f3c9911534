/*
 * Serves the shell channel in process: invokeMethod routes each method name through dispatch to
 * the ShellHost it owns and turns any failure into a PlatformChannelError. platformShellChannel
 * holds the single channel, built on its first call with the platform's host.
 */
#include "platform/shell_host.h"

#include "common/failures.h"

namespace brimlo {

HostShellChannel::HostShellChannel(std::unique_ptr<ShellHost> host) : m_host(std::move(host)) {}

QCoro::Task<QVariant> HostShellChannel::invokeMethod(QString method, QVariant argument) {
    // The host answers failures only as channel errors, as a host program across a channel would.
    std::exception_ptr failure;
    try {
        // A PlatformChannelError passes through unchanged; any other exception becomes one with
        // code "error" and the text describeException gives.
        co_return co_await dispatch(method, argument);
    } catch (const PlatformChannelError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    throw PlatformChannelError(QStringLiteral("error"), describeException(failure));
}

QCoro::Task<QVariant> HostShellChannel::dispatch(QString method, QVariant argument) {
    if (method == clientEnvironmentMethod())
        co_return QVariant(co_await m_host->clientEnvironment());
    if (method == setWindowBrightnessMethod()) {
        // The flag is read before the checks; {dark: 1} or an argument that is not a map both end
        // in bad_arguments.
        const QVariant dark = argument.toMap().value(QStringLiteral("dark"));
        if (argument.typeId() != QMetaType::QVariantMap || dark.typeId() != QMetaType::Bool)
            throw PlatformChannelError(QStringLiteral("bad_arguments"),
                                       QStringLiteral("setWindowBrightness expects {dark: bool}"), argument);
        co_return QVariant(co_await m_host->setWindowBrightness(dark.toBool()));
    }
    // Any other method name answers unimplemented.
    throw PlatformChannelError(QStringLiteral("unimplemented"),
                               QStringLiteral("the host does not implement ") + method);
}

HostShellChannel &platformShellChannel() {
    static HostShellChannel channel(createPlatformShellHost());
    return channel;
}

} // namespace brimlo
