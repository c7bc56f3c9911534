/*
 * Answers request lines from a LineChannel through the CommandDispatcher. onLine sorts each parsed
 * line into a request to run, a rejection answered at once, or an unanswerable line logged to
 * standard error. Each request runs in its own serve coroutine, so replies leave in the order
 * commands finish. m_inFlight counts the running coroutines against maxRequestsInFlight, and
 * m_closed stops replies once the channel has closed.
 */
#include "control/protocol_server.h"

#include "control/line_channel.h"
#include "protocol/runtime_error_codes.h"

#include <QPointer>

#include <cstdio>

namespace brimlo::runtime_service {

namespace {
void logToStderr(const QString &text) {
    const QByteArray line = "brimlo-runtime: " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}
} // namespace

ProtocolServer::ProtocolServer(LineChannel &channel, CommandDispatcher &dispatcher, QObject *parent)
    : QObject(parent), m_channel(channel), m_dispatcher(dispatcher) {
    connect(&m_channel, &LineChannel::lineReceived, this, &ProtocolServer::onLine);
    connect(&m_channel, &LineChannel::oversizedLineSkipped, this,
            [] { logToStderr(QStringLiteral("skipped a request line over the 4 MiB limit")); });
    connect(&m_channel, &LineChannel::closed, this, [this] {
        m_closed = true;
        Q_EMIT finished();
    });
}

void ProtocolServer::onLine(const QByteArray &line) {
    ParsedLine parsed = parseRequestLine(line);
    if (auto *request = std::get_if<Request>(&parsed)) {
        // A refused request is answered right here and never counted, so m_inFlight stays at the
        // cap.
        if (m_inFlight >= maxRequestsInFlight) {
            m_channel.sendLine(errorReplyLine(request->id, CommandError(QStringLiteral("运行时未完成的请求过多"),
                                                                        RuntimeErrorCode::invalidRequest,
                                                                        RuntimeErrorStage::dispatch)));
            return;
        }
        ++m_inFlight;
        // The task is not awaited: it runs until its first suspension and finishes on its own.
        serve(std::move(*request));
    } else if (auto *rejected = std::get_if<RejectedRequest>(&parsed)) {
        m_channel.sendLine(errorReplyLine(rejected->id, rejected->error));
    } else {
        logToStderr(std::get<UnanswerableLine>(parsed).reason);
    }
}

QCoro::Task<void> ProtocolServer::serve(Request request) {
    // The server can be destroyed while the command is awaited; after resuming, members are
    // touched only if this still points at it.
    QPointer<ProtocolServer> self(this);
    const std::int64_t id = request.id;
    QByteArray line;
    try {
        const Json result = co_await m_dispatcher.dispatch(std::move(request));
        line = successReplyLine(id, result);
    } catch (const CommandError &error) {
        line = errorReplyLine(id, error);
    } catch (const std::exception &error) {
        logToStderr(QStringLiteral("command failed: ") + QString::fromUtf8(error.what()));
        line = errorReplyLine(id, CommandError(QStringLiteral("运行时内部错误"),
                                               RuntimeErrorCode::runtimeInternalFailure,
                                               RuntimeErrorStage::dispatch));
    }
    // A destroyed server neither counts down nor sends.
    if (!self)
        co_return;
    --m_inFlight;
    // After the channel closed, the reply is dropped but the slot is still released.
    if (!m_closed)
        m_channel.sendLine(line);
}

} // namespace brimlo::runtime_service

#include "moc_protocol_server.cpp"
