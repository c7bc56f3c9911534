/*
 * Drives one tunnel runtime through a client and a clock, keeping all mutable state in a shared
 * Core so that running coroutines and timers can outlive the RuntimeSession object. Commands send
 * a request and pass each status reply through Core::accept, which updates lastStatus and, with a
 * bootstrap, rttPending, then starts, stops or reschedules the status poll. The poll runs as a
 * loop: arm sets a timer, the timer calls pollTick, which starts runPoll, which ends in
 * pollSucceeded or pollFailed and arms again. Results reach listeners as RuntimeEvents. Commands
 * wrapped in CommandScope hold polls back while they run and make a poll already out discard its
 * result, and close shuts the client down once before closing the event stream.
 */
#include "runtime/session/runtime_session.h"
#include "protocol/json_text.h"
#include "runtime/schemas/schema_rules.h"

#include "common/async_time.h"
#include "common/completion.h"
#include "common/failures.h"
#include "runtime/schemas/client_preferences_schema.h"
#include "runtime/schemas/installed_application_schema.h"
#include "runtime/schemas/runtime_configuration_schema.h"
#include "runtime/schemas/runtime_response_schema.h"
#include "runtime/session/poll_interval.h"
#include "runtime/supervisor/runtime_client.h"

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace brimlo {

namespace {

constexpr qint64 pollTimeoutMs = 30000;

QString closedMessage() { return QStringLiteral("Brimlo 隧道运行时连接已关闭"); }

Json emptyParams() { return Json::object(); }

// The co_return makes this a coroutine, so the StateError is raised inside the task rather than at
// the call.
QCoro::Task<RuntimeResponse> refusedUntyped() {
    throw StateError(QStringLiteral("该运行时命令需要类型化参数"));
    co_return RuntimeResponse{};
}

} // namespace

struct RuntimeSession::Core : std::enable_shared_from_this<RuntimeSession::Core> {
    Core(std::shared_ptr<RuntimeClientApi> runtimeClient, Clock &timeSource)
        : client(std::move(runtimeClient)), clock(timeSource) {}

    std::shared_ptr<RuntimeClientApi> client;
    Clock &clock;
    // The status each new reply is parsed against, and whose phase picks the poll cadence.
    ConnectionStatus lastStatus;
    bool rttPending = false;
    bool visible = true;
    bool pollingEnabled = false;
    // Present only while a poll is scheduled; arm refuses to schedule a second one.
    std::unique_ptr<TimerHandle> pollTimer;
    bool pollRunning = false;
    int pollFailures = 0;
    // Grows with every counted command. A poll compares it before and after its request to detect
    // a command that began while the poll was out.
    quint64 commandsStarted = 0;
    int commandsInFlight = 0;
    bool closed = false;
    RuntimeEventStream events;
    InstalledClient installed;
    std::optional<Completion<void>> closeOutcome;

    void throwIfClosed() const {
        if (closed)
            throw StateError(closedMessage());
    }

    qint64 baseInterval() const { return basePollIntervalMs(rttPending, visible, lastStatus.phase); }
    qint64 pollInterval() const { return backedOffPollIntervalMs(baseInterval(), pollFailures); }

    // Validates a reply against the last status and takes it over; a reply that breaks the
    // schema throws before anything here has changed.
    RuntimeResponse accept(Json reply) {
        // Read before the reply is moved into parseRuntimeResponse, and applied only when the
        // reply carries a bootstrap; otherwise rttPending keeps its value.
        const bool bootstrapRttPending = rttTestsPending(memberOrNull(reply, "bootstrap"));
        RuntimeResponse response = parseRuntimeResponse(std::move(reply), lastStatus, installed);
        const ConnectionPhase oldPhase = lastStatus.phase;
        if (response.bootstrap)
            rttPending = bootstrapRttPending;
        lastStatus = response.status;
        // A disconnected tunnel is polled only while round-trip tests are pending, at the fast
        // cadence. A tunnel that has left disconnected starts polling, and a phase change
        // reschedules the pending timer so the new cadence applies right away.
        if (lastStatus.phase == ConnectionPhase::disconnected) {
            if (rttPending)
                startPolling(true);
            else
                stopPolling();
        } else if (!pollingEnabled) {
            startPolling();
        } else if (lastStatus.phase != oldPhase) {
            rearmPoll();
        }
        return response;
    }

    // Arms at the base interval without back-off and leaves an already scheduled timer in place.
    // While disconnected, it stops polling unless forced.
    void startPolling(bool force = false) {
        if (lastStatus.phase == ConnectionPhase::disconnected && !force) {
            stopPolling();
            return;
        }
        pollingEnabled = true;
        arm(baseInterval());
    }

    void stopPolling() {
        pollingEnabled = false;
        pollTimer.reset();
    }

    void rearmPoll() {
        pollTimer.reset();
        arm(pollInterval());
    }

    // The callback holds the core weakly, so a pending timer does not keep it alive. It clears
    // pollTimer before ticking so the tick can schedule the next poll.
    void arm(qint64 delayMs) {
        if (!pollingEnabled || closed || pollTimer)
            return;
        std::weak_ptr<Core> weak = weak_from_this();
        pollTimer = clock.startTimer(delayMs, [weak] {
            if (auto core = weak.lock()) {
                core->pollTimer.reset();
                core->pollTick();
            }
        });
    }

    void pollTick() {
        if (pollRunning)
            return; // the running poll arms the next one when it ends
        // While a command is out, the poll is put off by one interval; finishCommand reschedules
        // it when the last command ends.
        if (commandsInFlight >= 1) {
            arm(pollInterval());
            return;
        }
        pollRunning = true;
        // Started without being awaited; the shared pointer it is given keeps the core alive until
        // the poll ends.
        runPoll(shared_from_this());
    }

    static QCoro::Task<void> runPoll(std::shared_ptr<Core> core) {
        const quint64 startedBefore = core->commandsStarted;
        std::optional<Json> reply;
        std::exception_ptr failure;
        try {
            // Named first: g++ 12 destroys the temporaries of a co_await expression twice.
            QCoro::Task<Json> poll = core->client->pollConnectionStatus();
            const QString timeoutText = QStringLiteral("隧道运行时状态响应超时");
            QCoro::Task<Json> bounded = withTimeout(core->clock, pollTimeoutMs, std::move(poll), timeoutText);
            reply.emplace(co_await std::move(bounded));
        } catch (...) {
            failure = std::current_exception();
        }
        // A counted command started meanwhile: whatever the poll saw may already be stale.
        if (core->commandsStarted == startedBefore) {
            if (reply) {
                // A reply that fails validation counts as a failed poll, just like a transport
                // error or a timeout.
                try {
                    core->pollSucceeded(std::move(*reply));
                } catch (...) {
                    core->pollFailed(std::current_exception());
                }
            } else {
                core->pollFailed(failure);
            }
        }
        // Runs whether the result was used or dropped. arm does nothing if accept has meanwhile
        // stopped polling or the session has closed.
        core->pollRunning = false;
        core->arm(core->pollInterval());
    }

    void pollSucceeded(Json reply) {
        const ConnectionPhase oldPhase = lastStatus.phase;
        const QString oldLastError = lastStatus.lastError;
        RuntimeResponse response = accept(std::move(reply));
        // Reset only after accept succeeded, so a rejected reply still counts towards back-off.
        pollFailures = 0;
        // The session may have closed while the poll was out; in that case nothing is reported.
        if (closed)
            return;
        const bool hasBootstrap = response.bootstrap.has_value();
        // While the window is hidden, a reply that changes neither the phase nor lastError and
        // brings no bootstrap is not reported. A bootstrap makes the event a status event;
        // anything else is reported as a traffic sample.
        if (visible || response.status.phase != oldPhase || response.status.lastError != oldLastError || hasBootstrap) {
            const auto kind = hasBootstrap ? RuntimeEventKind::status : RuntimeEventKind::trafficSample;
            events.push(RuntimeEvent::fromResponse(kind, std::move(response)));
        }
    }

    void pollFailed(std::exception_ptr failure) {
        ++pollFailures;
        // The error is reported only on the third consecutive failure, not again on later ones,
        // until a success resets the count. Every failure still lengthens the interval through
        // pollInterval.
        if (pollFailures == 3 && !closed)
            events.push(RuntimeEvent::error(describeException(failure)));
    }

    void finishCommand() {
        --commandsInFlight;
        if (commandsInFlight == 0 && pollingEnabled)
            rearmPoll();
    }

    static QCoro::Task<void> driveClose(std::shared_ptr<Core> core, Completion<void> done) {
        // Polling stops and closed is set before the client is awaited, so no poll or new command
        // starts during shutdown. The event stream closes afterwards whether or not the client's
        // close failed, and any such failure reaches every caller awaiting close.
        core->stopPolling();
        core->closed = true;
        std::exception_ptr failure;
        try {
            auto closing = core->client->close();
            co_await std::move(closing);
        } catch (...) {
            failure = std::current_exception();
        }
        core->events.close();
        if (failure)
            done.fail(failure);
        else
            done.complete();
    }
};

namespace {

using Core = RuntimeSession::Core;

// Counts a command for as long as it runs, so polls hold back and stale polls are dropped.
class CommandScope {
public:
    explicit CommandScope(std::shared_ptr<Core> core) : m_core(std::move(core)) {
        // The check comes before the counters. Because a throwing constructor means the destructor
        // never runs, a refused command leaves the counts untouched.
        m_core->throwIfClosed();
        ++m_core->commandsStarted;
        ++m_core->commandsInFlight;
    }
    ~CommandScope() { m_core->finishCommand(); }
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;

private:
    std::shared_ptr<Core> m_core;
};

QCoro::Task<RuntimeResponse> countedRequest(std::shared_ptr<Core> core, RuntimeMethod method, Json params) {
    CommandScope scope(core);
    QCoro::Task<Json> requesting = core->client->request(method, std::move(params));
    Json reply = co_await std::move(requesting);
    co_return core->accept(std::move(reply));
}

// Uncounted: this request neither holds polls back nor makes a running poll's result stale.
QCoro::Task<RuntimeResponse> uncountedRequest(std::shared_ptr<Core> core, RuntimeMethod method) {
    core->throwIfClosed();
    QCoro::Task<Json> requesting = core->client->request(method, emptyParams());
    Json reply = co_await std::move(requesting);
    co_return core->accept(std::move(reply));
}

QCoro::Task<RuntimeResponse> countedStop(std::shared_ptr<Core> core) {
    CommandScope scope(core);
    auto stopping = core->client->stopTunnel();
    Json reply = co_await std::move(stopping);
    co_return core->accept(std::move(reply));
}

// The reply is awaited but not passed through accept, so the stored status and the poll cadence
// stay as they are.
QCoro::Task<void> countedCaptureMode(std::shared_ptr<Core> core, CaptureMode mode) {
    CommandScope scope(core);
    Json params = Json::object();
    params["mode"] = captureModeName(mode).toStdString();
    QCoro::Task<Json> requesting = core->client->request(RuntimeMethod::setCaptureMode, std::move(params));
    co_await std::move(requesting);
}

QCoro::Task<void> countedPrepare(std::shared_ptr<Core> core) {
    CommandScope scope(core);
    auto preparing = core->client->prepareForConnect();
    co_await std::move(preparing);
}

QCoro::Task<RuntimeResponse> polledStatus(std::shared_ptr<Core> core) {
    core->throwIfClosed();
    auto polling = core->client->pollConnectionStatus();
    Json reply = co_await std::move(polling);
    co_return core->accept(std::move(reply));
}

// Uncounted like status, and its reply is parsed as an application list rather than a status.
QCoro::Task<QList<InstalledApplication>> installedApplications(std::shared_ptr<Core> core) {
    core->throwIfClosed();
    QCoro::Task<Json> requesting = core->client->request(RuntimeMethod::listInstalledApps, emptyParams());
    const Json reply = co_await std::move(requesting);
    co_return parseInstalledApplications(reply);
}

} // namespace

// The default session talks to a new RuntimeClient on the system clock.
RuntimeSession::RuntimeSession() : RuntimeSession(std::make_shared<RuntimeClient>(), systemClock()) {}

RuntimeSession::RuntimeSession(std::shared_ptr<RuntimeClientApi> client, Clock &clock)
    : m_core(std::make_shared<Core>(std::move(client), clock)) {}

RuntimeSession::~RuntimeSession() {
    // Work still under way keeps the core alive; it must neither poll nor report any more.
    m_core->stopPolling();
    m_core->closed = true;
    // Listeners get their onClosed here; unlike close, this does not ask the client to shut down.
    m_core->events.close();
}

QCoro::Task<RuntimeResponse> RuntimeSession::initialize(InitializeParams params) {
    // Bootstraps from now on are rated for the client this initialize describes.
    m_core->installed = InstalledClient{clientVersionFromText(params.appVersion), params.platform};
    return countedRequest(m_core, RuntimeMethod::initialize, initializeParamsJson(params));
}

QCoro::Task<RuntimeResponse> RuntimeSession::refreshAccess() {
    return countedRequest(m_core, RuntimeMethod::refreshAccess, emptyParams());
}

QCoro::Task<RuntimeResponse> RuntimeSession::sync() { return countedRequest(m_core, RuntimeMethod::sync, emptyParams()); }

QCoro::Task<RuntimeResponse> RuntimeSession::connect() {
    return countedRequest(m_core, RuntimeMethod::connect, emptyParams());
}

QCoro::Task<RuntimeResponse> RuntimeSession::disconnect() { return countedStop(m_core); }

QCoro::Task<RuntimeResponse> RuntimeSession::setPreferences(ClientPreferences preferences) {
    return countedRequest(m_core, RuntimeMethod::setPreferences, clientPreferencesToJson(preferences));
}

QCoro::Task<void> RuntimeSession::setCaptureMode(CaptureMode mode) { return countedCaptureMode(m_core, mode); }

QCoro::Task<void> RuntimeSession::prepareForConnect() { return countedPrepare(m_core); }

QCoro::Task<RuntimeResponse> RuntimeSession::status() { return uncountedRequest(m_core, RuntimeMethod::status); }

QCoro::Task<RuntimeResponse> RuntimeSession::connectionStatus() { return polledStatus(m_core); }

QCoro::Task<QList<InstalledApplication>> RuntimeSession::listInstalledApps() { return installedApplications(m_core); }

// Commands that need typed parameters, initialize and setPreferences, fall through to a task that
// fails with StateError.
QCoro::Task<RuntimeResponse> RuntimeSession::run(RuntimeCommand command) {
    switch (command) {
    case RuntimeCommand::sync:
        return sync();
    case RuntimeCommand::refreshAccess:
        return refreshAccess();
    case RuntimeCommand::connect:
        return connect();
    case RuntimeCommand::disconnect:
        return disconnect();
    case RuntimeCommand::status:
        return status();
    case RuntimeCommand::connectionStatus:
        return connectionStatus();
    case RuntimeCommand::initialize:
    case RuntimeCommand::setPreferences:
        break;
    }
    return refusedUntyped();
}

void RuntimeSession::setVisible(bool visible) {
    m_core->throwIfClosed();
    if (visible == m_core->visible)
        return;
    m_core->visible = visible;
    // Rescheduling at once makes the new cadence apply now instead of after the timer already
    // pending.
    if (m_core->pollingEnabled)
        m_core->rearmPoll();
}

// Answered by the client, not by the session's own state.
bool RuntimeSession::needsInitialize() const { return m_core->client->needsInitialize(); }

RuntimeEventStream &RuntimeSession::events() { return m_core->events; }

// The first call starts driveClose without awaiting it. Every call, first or later, waits on that
// same outcome, so the client is closed only once.
QCoro::Task<void> RuntimeSession::close() {
    if (!m_core->closeOutcome) {
        m_core->closeOutcome.emplace();
        Core::driveClose(m_core, *m_core->closeOutcome);
    }
    const Completion<void> outcome = *m_core->closeOutcome;
    co_await outcome;
}

const ConnectionStatus &RuntimeSession::lastStatus() const { return m_core->lastStatus; }

bool RuntimeSession::rttPending() const { return m_core->rttPending; }

bool RuntimeSession::isVisible() const { return m_core->visible; }

bool RuntimeSession::isPolling() const { return m_core->pollingEnabled; }

bool RuntimeSession::isClosed() const { return m_core->closed; }

} // namespace brimlo
