#include "control/command_dispatcher.h"

#include "control/command_names.h"
#include "control/error_codes.h"
#include "service/service_session.h"

#include <QCoroTimer>

namespace brimlo::runtime_service {

QCoro::Task<Json> CommandDispatcher::dispatch(Request request) {
    const std::string &method = request.method;
    if (!methods::isKnown(method))
        throw CommandError(QStringLiteral("未知命令: ") + fromUtf8(method), QString::fromLatin1(error_codes::kInvalidMethod),
                           QString::fromLatin1(error_stages::kDispatch));
    // The capture mode is set before initialize so the first connect already uses it.
    if (!m_session.isInitialized() && method != methods::kInitialize && method != methods::kSetCaptureMode)
        throw CommandError(QStringLiteral("尚未初始化"), QString::fromLatin1(error_codes::kNotInitialized),
                           QString::fromLatin1(error_stages::kInitialize));

    const auto &profile = m_session.profile();
    if (const auto delay = profile.delaysMs.find(method); delay != profile.delaysMs.end())
        co_await QCoro::sleepFor(std::chrono::milliseconds(delay->second));
    if (const auto failure = profile.failures.find(method); failure != profile.failures.end())
        throw failure->second;
    co_return co_await run(method, request.params);
}

QCoro::Task<Json> CommandDispatcher::run(const std::string &method, const Json &params) {
    if (method == methods::kInitialize)
        co_return m_session.initialize(params);
    if (method == methods::kStatus)
        co_return m_session.status();
    if (method == methods::kConnectionStatus)
        co_return m_session.connectionStatus();
    if (method == methods::kSync)
        co_return m_session.sync();
    if (method == methods::kRefreshAccess)
        co_return m_session.refreshAccess();
    if (method == methods::kConnect)
        co_return co_await m_session.connect();
    if (method == methods::kStop || method == methods::kDisconnect)
        co_return co_await m_session.stop();
    if (method == methods::kSetPreferences)
        co_return m_session.setPreferences(params);
    if (method == methods::kSetCaptureMode)
        co_return m_session.setCaptureMode(params);
    if (method == methods::kListInstalledApps)
        co_return m_session.listInstalledApps();
    throw CommandError(QStringLiteral("未知命令: ") + fromUtf8(method), QString::fromLatin1(error_codes::kInvalidMethod),
                       QString::fromLatin1(error_stages::kDispatch));
}

} // namespace brimlo::runtime_service
