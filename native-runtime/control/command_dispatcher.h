#pragma once
// Routes one request to the session: unknown methods and commands before initialize are
// refused here, and the profile's delays and failures are applied.

#include "control/request_envelope.h"
#include "protocol/json_text.h"
#include "protocol/runtime_method.h"

#include <QCoroTask>

namespace brimlo::runtime_service {

class ServiceSession;

class CommandDispatcher {
public:
    explicit CommandDispatcher(ServiceSession &session) : m_session(session) {}

    // The command's result; throws CommandError when it is refused.
    QCoro::Task<Json> dispatch(Request request);

private:
    QCoro::Task<Json> run(RuntimeMethod method, const Json &params);

    ServiceSession &m_session;
};

} // namespace brimlo::runtime_service
