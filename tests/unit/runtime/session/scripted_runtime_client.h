/*
 * Stands in for the runtime client in session tests. Each override turns into a method key,
 * records a Call stamped with the shared clock's time, then takes the next answer scripted for
 * that key. Answers for a key queue first in, first out and are used one per call. After the queue
 * comes a per-key default, and after that an "unscripted" failure. A held answer keeps the
 * caller's task waiting until the test settles the Completion that hold returned.
 */
#pragma once
// A RuntimeClientApi whose answers the test scripts per method: a value, a failure, or a
// pending answer the test settles later. Every call is recorded with the clock time it came in.

#include "common/clock.h"
#include "common/completion.h"
#include "common/failures.h"
#include "runtime/runtime_client_api.h"

#include <QString>

#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace brimlo::testing {

using Json = nlohmann::ordered_json;

class ScriptedRuntimeClient final : public RuntimeClientApi {
public:
    // Method keys: the request method, or "stop", "connectionStatus" (the poll),
    // "prepareForConnect" and "close" for the dedicated operations.
    struct Call {
        QString method;
        std::optional<Json> params;
        // Milliseconds from the clock given to the constructor; the poll-timing tests compare
        // these values directly.
        qint64 atMs = 0;
    };

    explicit ScriptedRuntimeClient(const Clock &clock) : m_clock(clock) {}

    void answer(const QString &method, Json value) { m_script[method].push_back(Answer{std::move(value), {}, {}}); }
    template <typename E>
    void fail(const QString &method, E error) {
        m_script[method].push_back(Answer{std::nullopt, std::make_exception_ptr(std::move(error)), {}});
    }
    // The test keeps the returned Completion and later settles it with complete or fail; the call
    // that takes this answer waits on it until then.
    Completion<Json> hold(const QString &method) {
        Completion<Json> pending;
        m_script[method].push_back(Answer{std::nullopt, {}, pending});
        return pending;
    }
    // The answer when nothing is scripted for the method.
    void answerByDefault(const QString &method, Json value) { m_defaults[method] = std::move(value); }

    std::vector<Call> calls;
    // Returned as-is by needsInitialize, so a test can flip it and check that the session forwards
    // the client's answer.
    bool initializeNeeded = false;

    std::vector<Call> callsTo(const QString &method) const {
        std::vector<Call> matching;
        for (const auto &call : calls) {
            if (call.method == method)
                matching.push_back(call);
        }
        return matching;
    }

    // Request methods are keyed by their text from methodText, so a test scripts them under the
    // runtime's method name, such as "sync".
    QCoro::Task<Json> request(RuntimeMethod method, std::optional<Json> params) override {
        return respond(methodText(method), std::move(params));
    }
    QCoro::Task<void> prepareForConnect() override { return respondVoid(QStringLiteral("prepareForConnect")); }
    QCoro::Task<Json> stopTunnel() override { return respond(QStringLiteral("stop"), std::nullopt); }
    QCoro::Task<Json> pollConnectionStatus() override { return respond(QStringLiteral("connectionStatus"), std::nullopt); }
    bool needsInitialize() const override { return initializeNeeded; }
    QCoro::Task<void> close() override { return respondVoid(QStringLiteral("close")); }

private:
    struct Answer {
        std::optional<Json> value;
        std::exception_ptr error;
        std::optional<Completion<Json>> pending;
    };

    // A queued answer wins over the default. The default is copied rather than consumed, so it
    // answers every later call. With neither, the call fails with an "unscripted" TextError naming
    // the key, and that becomes the task's failure.
    Answer take(const QString &method) {
        auto &queue = m_script[method];
        if (!queue.empty()) {
            Answer next = std::move(queue.front());
            queue.pop_front();
            return next;
        }
        if (const auto fallback = m_defaults.find(method); fallback != m_defaults.end())
            return Answer{fallback->second, {}, {}};
        return Answer{std::nullopt, std::make_exception_ptr(TextError(QStringLiteral("unscripted ") + method)), {}};
    }

    // The call is recorded before its answer is taken, so calls that fail or stay pending still
    // appear in calls. A pending answer is checked first because its value and error are both
    // empty.
    QCoro::Task<Json> respond(QString method, std::optional<Json> params) {
        calls.push_back(Call{method, params, m_clock.nowMs()});
        Answer answer = take(method);
        if (answer.pending)
            co_return co_await *answer.pending;
        if (answer.error)
            std::rethrow_exception(answer.error);
        co_return *answer.value;
    }

    // Void operations share the recording and scripting path and drop the Json value, so null or a
    // failure is all they need scripted.
    QCoro::Task<void> respondVoid(QString method) { co_await respond(std::move(method), std::nullopt); }

    const Clock &m_clock;
    std::map<QString, std::deque<Answer>> m_script;
    std::map<QString, Json> m_defaults;
};

} // namespace brimlo::testing
