#pragma once
// Requests to the runtime and the matching of its answers: numbering, the pending map,
// time-outs, the strict reading of every response line, and the protocol error that fails
// every waiting caller and retires the offending process.
//
// One instance lives as long as the runtime client; request ids are never reused, not even
// across process restarts. Everything runs on the one event loop.

#include "common/clock.h"
#include "common/completion.h"
#include "runtime/wire/wire_process.h"

#include <QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace brimlo {

class WireProtocol {
public:
    explicit WireProtocol(WireHost &host, Clock &clock = systemClock());
    WireProtocol(const WireProtocol &) = delete;
    WireProtocol &operator=(const WireProtocol &) = delete;

    // Sends one request to process and waits for its result (any JSON value, null included).
    // Fails with StateError when process is not current, the request is over the line limit
    // or the process has no input; with the write's or flush's own error; with RuntimeError
    // for an error reply; with TimeoutError after 30 s (5 s for "stop"); and with the
    // protocol error or whatever failAllPending() is given while it waits.
    QCoro::Task<nlohmann::ordered_json> sendRequest(std::shared_ptr<WireProcess> process, QString method,
                                                    std::optional<nlohmann::ordered_json> params = std::nullopt);

    // One line of process's output. Lines of a process that is no longer current are ignored.
    void onResponseLine(const WireProcess *process, std::string_view line);

    // process's line stream ended with error.
    void onFramingError(const WireProcess *process, std::exception_ptr error);

    // Fails every waiting caller with error and empties the pending map.
    void failAllPending(std::exception_ptr error);

    // Forgets the ids of requests that timed out, so late answers to them become errors.
    void clearTimedOut();

    // The id the next request will carry.
    qint64 nextRequestId() const { return m_nextId; }

private:
    using Slot = Completion<nlohmann::ordered_json>;

    void onRequestTimedOut(qint64 id, Slot slot);
    void rememberTimedOut(qint64 id);
    bool forgetTimedOut(qint64 id);
    void raiseProtocolError(const QString &detail);

    WireHost &m_host;
    Clock &m_clock;
    qint64 m_nextId = 1;
    std::map<qint64, Slot> m_pending;
    // In the order the requests gave up; small enough for linear search.
    std::deque<qint64> m_timedOut;
};

// The texts of the channel's own failures.
QString processReplacedMessage();
QString requestTooLargeMessage();
QString inputUnavailableMessage();
QString responseTimeoutMessage();
QString protocolErrorMessage(const QString &detail);

} // namespace brimlo
