/*
 * Matches requests to their responses for the current runtime process. sendRequest registers a
 * Slot under a fresh id, writes one encoded line and waits on the slot, while onResponseLine,
 * onFramingError and the timers settle slots by id. Lines from a process that is no longer current
 * are ignored. Ids whose request timed out are kept in a bounded list, so a late answer to one is
 * dropped instead of counting as a protocol error. Any protocol error fails every pending request,
 * forgets the timed-out ids and may start retiring the current process.
 */
#include "runtime/wire/wire_protocol.h"

#include "common/failures.h"
#include "protocol/runtime_method.h"
#include "runtime/wire/request_encoding.h"
#include "runtime/wire/response_envelope.h"
#include "runtime/wire/wire_limits.h"

#include <algorithm>
#include <limits>

namespace brimlo {

QString processReplacedMessage() { return QStringLiteral("Brimlo 隧道运行时进程已切换，请重试"); }

QString requestTooLargeMessage() { return QStringLiteral("Brimlo 隧道运行时请求超过 4 MiB 限制"); }

QString inputUnavailableMessage() { return QStringLiteral("Brimlo 隧道运行时输入通道不可用"); }

QString responseTimeoutMessage() { return QStringLiteral("Brimlo 隧道运行时响应超时，请重试"); }

QString protocolErrorMessage(const QString &detail) {
    return QStringLiteral("Brimlo native runtime protocol error: ") + detail;
}

WireProtocol::WireProtocol(WireHost &host, Clock &clock) : m_host(host), m_clock(clock) {}

QCoro::Task<nlohmann::ordered_json> WireProtocol::sendRequest(std::shared_ptr<WireProcess> process, QString method,
                                                              std::optional<nlohmann::ordered_json> params) {
    // A process that is missing or no longer current fails with the retry message.
    if (!process || process.get() != m_host.currentWireProcess())
        throw StateError(processReplacedMessage());

    // The id is spent even when the request then fails before anything is written.
    const qint64 id = m_nextId++;
    Slot slot;
    // The slot is registered before the write so that an answer arriving during the flush can
    // settle it.
    m_pending.emplace(id, slot);

    std::string bytes;
    try {
        bytes = encodeRequest(id, method, std::move(params));
    } catch (...) {
        m_pending.erase(id);
        throw;
    }
    // The limit is checked before the line feed is added, so the line feed is not counted.
    if (qsizetype(bytes.size()) > maxWireLineBytes) {
        m_pending.erase(id);
        throw StateError(requestTooLargeMessage());
    }
    if (!process->hasInputSink() || process.get() != m_host.currentWireProcess()) {
        m_pending.erase(id);
        throw StateError(inputUnavailableMessage());
    }

    bytes.push_back('\n');
    try {
        process->write(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        // Release the request's memory before the possibly long wait for the answer.
        std::string().swap(bytes);
        auto flushing = process->flush();
        co_await std::move(flushing);
    } catch (...) {
        // A failed write or flush removes the id without remembering it. A later answer to it
        // therefore counts as unmatched.
        m_pending.erase(id);
        throw;
    }

    // The answer may already have come while the flush was pending.
    std::unique_ptr<TimerHandle> timer;
    if (!slot.isDone()) {
        // A stop request waits stopRequestTimeoutMs; every other method waits requestTimeoutMs.
        const qint64 timeoutMs = method == methodText(RuntimeMethod::stop) ? stopRequestTimeoutMs : requestTimeoutMs;
        timer = m_clock.startTimer(timeoutMs, [this, id, slot] { onRequestTimedOut(id, slot); });
    }
    co_return co_await slot;
}

void WireProtocol::onRequestTimedOut(qint64 id, Slot slot) {
    // The id is remembered only if it was still pending.
    if (m_pending.erase(id) > 0)
        rememberTimedOut(id);
    slot.fail(TimeoutError(responseTimeoutMessage()));
}

void WireProtocol::onResponseLine(const WireProcess *process, std::string_view line) {
    if (!process || process != m_host.currentWireProcess())
        return;

    ResponseEnvelope envelope;
    try {
        envelope = readResponseEnvelope(line);
    } catch (const MalformedResponse &malformed) {
        raiseProtocolError(malformed.detail());
        return;
    }

    // Ids beyond the signed range were never handed out.
    const bool inRange = envelope.id <= quint64(std::numeric_limits<qint64>::max());
    // An out-of-range id maps to 0 only to give it a value; it skips the lookup and takes the
    // unmatched branch.
    const qint64 id = inRange ? qint64(envelope.id) : 0;
    const auto found = inRange ? m_pending.find(id) : m_pending.end();
    if (found == m_pending.end()) {
        // A late answer to a timed-out id is dropped once and its id forgotten, so a second answer
        // with the same id is a protocol error.
        if (!inRange || !forgetTimedOut(id))
            raiseProtocolError(QStringLiteral("隧道运行时响应 ID 未匹配任何请求"));
        return;
    }
    // The slot is taken out of the map before it is settled, because settling may resume the
    // caller.
    Slot slot = found->second;
    m_pending.erase(found);
    if (envelope.error)
        slot.fail(RuntimeError(*envelope.error, envelope.errorCode, envelope.errorStage));
    else
        slot.complete(std::move(*envelope.result));
}

void WireProtocol::onFramingError(const WireProcess *process, std::exception_ptr error) {
    if (!process || process != m_host.currentWireProcess())
        return;
    raiseProtocolError(QStringLiteral("隧道运行时响应分帧失败：") + describeException(error));
}

void WireProtocol::failAllPending(std::exception_ptr error) {
    // Callers resume inside fail() and may send new requests; those must survive.
    auto waiting = std::move(m_pending);
    // A moved-from map is in a valid but unspecified state, so it is cleared before new requests
    // are added.
    m_pending.clear();
    for (auto &[id, slot] : waiting)
        slot.fail(error);
}

void WireProtocol::clearTimedOut() { m_timedOut.clear(); }

void WireProtocol::rememberTimedOut(qint64 id) {
    m_timedOut.push_back(id);
    // The oldest ids go first: with maxTimedOutIds at 256, the 257th id pushes out the first.
    while (m_timedOut.size() > std::size_t(maxTimedOutIds))
        m_timedOut.pop_front();
}

bool WireProtocol::forgetTimedOut(qint64 id) {
    const auto found = std::find(m_timedOut.begin(), m_timedOut.end(), id);
    if (found == m_timedOut.end())
        return false;
    m_timedOut.erase(found);
    return true;
}

void WireProtocol::raiseProtocolError(const QString &detail) {
    failAllPending(std::make_exception_ptr(StateError(protocolErrorMessage(detail))));
    // After a protocol error, late answers to requests that timed out earlier count as unmatched.
    clearTimedOut();
    WireProcess *current = m_host.currentWireProcess();
    // A retirement starts only when the process's exit can be awaited and no retirement is already
    // pending.
    if (current && current->hasKnownExit() && !m_host.isRetirementUnderWay()) {
        // Fire and forget: the task runs on by itself, and its failure is of no concern here;
        // the supervisor keeps a failed retirement and reports it to later commands.
        auto retirement = m_host.retireWireProcess(*current, protocolErrorRetireGraceMs);
        Q_UNUSED(retirement);
    }
}

} // namespace brimlo
