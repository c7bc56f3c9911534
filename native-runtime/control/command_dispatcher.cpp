/*
 * Turns a request into a session call. The method name is resolved, then any call other than
 * initialize or setCaptureMode is refused until the session is initialized. Next the session
 * profile may delay the method, throw its stored failure, or both, before run calls the matching
 * ServiceSession member. Refusals are thrown CommandError values that reach whoever awaits the
 * task.
 */
#include "control/command_dispatcher.h"

#include "protocol/runtime_error_codes.h"
#include "protocol/runtime_method.h"
#include "service/service_session.h"

#include <QCoroTimer>

namespace brimlo::runtime_service {

QCoro::Task<Json> CommandDispatcher::dispatch(Request request) {
    const std::string &name = request.method;
    const std::optional<RuntimeMethod> method = methodFromName(name);
    if (!method)
        throw CommandError(QStringLiteral("未知命令: ") + fromUtf8(name), RuntimeErrorCode::invalidMethod,
                           RuntimeErrorStage::dispatch);
    // The capture mode is set before initialize so the first connect already uses it.
    if (!m_session.isInitialized() && *method != RuntimeMethod::initialize && *method != RuntimeMethod::setCaptureMode)
        throw CommandError(QStringLiteral("尚未初始化"), RuntimeErrorCode::runtimeNotInitialized,
                           RuntimeErrorStage::initialize);

    const auto &profile = m_session.profile();
    // Applied only after the checks above pass, so a refused command is never delayed; a method
    // with both a delay and a failure waits, then throws.
    if (const auto delay = profile.delaysMs.find(*method); delay != profile.delaysMs.end())
        co_await QCoro::sleepFor(std::chrono::milliseconds(delay->second));
    if (const auto failure = profile.failures.find(*method); failure != profile.failures.end())
        throw failure->second;
    co_return co_await run(*method, request.params);
}

QCoro::Task<Json> CommandDispatcher::run(RuntimeMethod method, const Json &params) {
    switch (method) {
    case RuntimeMethod::initialize:
        co_return m_session.initialize(params);
    case RuntimeMethod::status:
        co_return m_session.status();
    case RuntimeMethod::connectionStatus:
        co_return m_session.connectionStatus();
    case RuntimeMethod::sync:
        co_return m_session.sync();
    case RuntimeMethod::refreshAccess:
        co_return m_session.refreshAccess();
    case RuntimeMethod::connect:
        co_return co_await m_session.connect();
    case RuntimeMethod::stop:
    // The older name is served exactly like stop.
    case RuntimeMethod::disconnect:
        co_return co_await m_session.stop();
    case RuntimeMethod::setPreferences: {
        Json reply = m_session.setPreferences(params);
        // The reply is computed first, but returned only after the capture plan has been followed;
        // if that throws, the reply is lost.
        co_await m_session.followCapturePlan();
        co_return reply;
    }
    case RuntimeMethod::setCaptureMode:
        co_return m_session.setCaptureMode(params);
    case RuntimeMethod::listInstalledApps:
        co_return m_session.listInstalledApps();
    }
    // Reached only for a value outside the listed enumerators.
    throw CommandError(QStringLiteral("未知命令: ") + methodText(method), RuntimeErrorCode::invalidMethod,
                       RuntimeErrorStage::dispatch);
}

} // namespace brimlo::runtime_service
