#pragma once
// Serves the line protocol on one channel: each request line gets exactly one reply line with
// its id, in whatever order the commands finish. Lines without a usable id cannot be answered
// and are reported on standard error only.

#include "control/command_dispatcher.h"
#include "control/request_envelope.h"

#include <QCoroTask>
#include <QObject>

namespace brimlo::runtime_service {

class LineChannel;

// Commands one channel may have running at once; a request beyond them is refused at once.
inline constexpr int maxRequestsInFlight = 64;

class ProtocolServer : public QObject {
    Q_OBJECT
public:
    ProtocolServer(LineChannel &channel, CommandDispatcher &dispatcher, QObject *parent = nullptr);

Q_SIGNALS:
    // The peer closed the channel: time to exit.
    void finished();

private:
    void onLine(const QByteArray &line);
    QCoro::Task<void> serve(Request request);

    LineChannel &m_channel;
    CommandDispatcher &m_dispatcher;
    bool m_closed = false;
    int m_inFlight = 0;
};

} // namespace brimlo::runtime_service
