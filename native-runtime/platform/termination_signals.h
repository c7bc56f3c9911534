#pragma once
// SIGTERM and SIGINT end the event loop instead of the process, so the session's destructor
// puts the system proxy settings back before the runtime exits.

class QCoreApplication;

namespace brimlo::runtime_service {

void quitOnTerminationSignals(QCoreApplication &app);

} // namespace brimlo::runtime_service
