/*
 * Sends runtime commands and folds each reply into the published AppState. runCommand recovers the
 * runtime where needed, checks the connect gates around runtime preparation, numbers the commands
 * that change status, and passes the reply to handleReply. handleReply may first force a
 * disconnect when a gated reply arrives while a tunnel may be up. applyResponse merges bootstrap
 * data, preferences, status and traffic history into one change, and asks for a refresh through
 * the follow-ups set by attach when the gate or tunnel state moved. Posted work runs only while
 * the owner given to attach is alive.
 */
#include "controller/command_pipeline.h"

#include "common/failures.h"
#include "common/microtask.h"
#include "controller/status_merge.h"
#include "copy/operation_issues.h"
#include "platform/platform_name.h"
#include "runtime/schemas/traffic_history.h"

namespace brimlo {

namespace {

// Only these commands advance the status sequence, so a reply from an older status command never
// overwrites the status of a newer one.
bool changesStatus(RuntimeCommand command) {
    return command == RuntimeCommand::connect || command == RuntimeCommand::disconnect ||
           command == RuntimeCommand::setPreferences;
}

} // namespace

CommandPipeline::CommandPipeline(ControllerServices services)
    : m_services(std::move(services)), m_clock(*m_services.clock) {}

void CommandPipeline::attach(std::weak_ptr<void> owner, ReplyFollowUps followUps) {
    m_owner = std::move(owner);
    m_followUps = std::move(followUps);
}

// The owner is checked when the microtask runs, not when it is posted, so work queued before the
// owner died is dropped.
void CommandPipeline::post(std::function<void()> work) {
    postMicrotask(&m_context, [weak = m_owner, work = std::move(work)] {
        if (const std::shared_ptr<void> alive = weak.lock())
            work();
    });
}

// handleReply and applyResponse test m_mounted, so replies that arrive after this are not applied.
void CommandPipeline::unmount() {
    m_stopped = true;
    m_mounted = false;
}

// True only on Android in the connected or disconnecting phase; applyResponse compares it before
// and after publishing.
bool CommandPipeline::androidTunnelUp() const {
    const ConnectionPhase phase = state().connection().phase;
    return m_platform == androidPlatform() &&
           (phase == ConnectionPhase::connected || phase == ConnectionPhase::disconnecting);
}

// initialize and setPreferences cannot come through here, because dispatch rejects them; their
// callers pass their own call.
QCoro::Task<void> CommandPipeline::runCommand(RuntimeCommand command) {
    CommandCall call = [this, command] { return dispatch(command); };
    auto running = runCommand(command, std::move(call));
    co_await running;
}

QCoro::Task<RuntimeResponse> CommandPipeline::dispatch(RuntimeCommand command) {
    if (command == RuntimeCommand::initialize || command == RuntimeCommand::setPreferences)
        throw StateError(QStringLiteral("该运行时命令需要类型化参数"));
    auto sending = m_services.runtime->run(command);
    co_return co_await sending;
}

void CommandPipeline::checkConnectAllowed() const {
    if (state().forcedDisconnectPending() || state().accessRequired() || state().updateRequired())
        throw StateError(QStringLiteral("控制策略当前不允许建立连接"));
}

QCoro::Task<void> CommandPipeline::runCommand(RuntimeCommand command, CommandCall call) {
    // Every command except disconnect and connectionStatus first waits for runtime recovery.
    if (command != RuntimeCommand::disconnect && command != RuntimeCommand::connectionStatus) {
        auto recovering = m_followUps.recoverRuntime();
        co_await recovering;
    }
    if (command == RuntimeCommand::connect) {
        // The gates are checked again after the awaits below, because state published while the
        // runtime prepares can close them.
        checkConnectAllowed();
        auto preparing = m_services.runtime->prepareForConnect();
        co_await preparing;
        // A privileged runtime launched for the connect starts uninitialized.
        if (m_services.runtime->needsInitialize()) {
            auto recovering = m_followUps.recoverRuntime();
            co_await recovering;
        }
        checkConnectAllowed();
    }
    // Every command advances the event generation; only status-changing ones advance the status
    // sequence. For example, two connects take 5 and then 6, so the reply carrying 5 keeps the
    // current status.
    ++m_eventGeneration;
    if (changesStatus(command))
        ++m_statusCommandSequence;
    const qint64 sequence = m_statusCommandSequence;
    auto sending = call();
    RuntimeResponse reply = co_await sending;
    auto handling = handleReply(command, std::move(reply), sequence, std::nullopt, false);
    co_await handling;
}

QCoro::Task<void> CommandPipeline::handleReply(RuntimeCommand command, RuntimeResponse reply, qint64 sequence,
                                               std::optional<StartupPhase> startupPhase, bool keepStatus) {
    if (!m_mounted)
        co_return;
    const ClientPreferences preferencesBefore = state().preferences();
    // When this command is no longer the latest status command, its reply status is ignored and
    // the current connection stands in.
    const ConnectionStatus replyStatus =
        sequence == m_statusCommandSequence ? withClientErrorText(reply.status) : state().connection();
    // Disconnect replies, and initialize replies that report disconnected, never take the gate
    // path.
    const bool gateSkipped =
        command == RuntimeCommand::disconnect ||
        (command == RuntimeCommand::initialize && replyStatus.phase == ConnectionPhase::disconnected);
    if (!gateSkipped && gated(reply) &&
        (state().connection().phase != ConnectionPhase::disconnected ||
         replyStatus.phase != ConnectionPhase::disconnected)) {
        // The service withdrew access or demands an update while a tunnel is (or may be) up:
        // the tunnel goes down before the gate takes over.
        const ConnectionStatus status =
            state().connection().phase != ConnectionPhase::disconnected ? state().connection() : replyStatus;
        publish(AppStateChange().connection(status).forcedDisconnectPending(true).clearIssue());
        // Connect and setPreferences only mark the pending disconnect and ask for a refresh; other
        // commands run the disconnect here and go on only if it is still pending afterwards.
        if (command == RuntimeCommand::connect || command == RuntimeCommand::setPreferences) {
            m_followUps.refreshSoon();
            co_return;
        }
        auto disconnecting = m_followUps.forcedDisconnect();
        co_await disconnecting;
        if (!state().forcedDisconnectPending())
            co_return;
    }
    // The status is kept when the caller asked for it or when a newer status command has been
    // issued since this one.
    const bool keep = keepStatus || m_statusCommandSequence != sequence;
    const bool hasPreferences = reply.preferences.has_value();
    auto applying = applyInOrder(std::move(reply), startupPhase, keep, true);
    const bool applied = co_await applying;
    // Nothing is persisted when applying reports false, when the reply carried no preferences, or
    // when the pipeline unmounted meanwhile.
    if (!applied || !hasPreferences || !m_mounted)
        co_return;
    switch (command) {
    case RuntimeCommand::setPreferences: {
        auto persisting = m_followUps.persistPreferences(state().preferences());
        co_await persisting;
        break;
    }
    // initialize persists without waiting; setPreferences waits for the write; sync and
    // refreshAccess persist only when the preferences actually changed.
    case RuntimeCommand::initialize:
        m_followUps.persistPreferences(state().preferences());
        break;
    case RuntimeCommand::sync:
    case RuntimeCommand::refreshAccess:
        if (state().preferences() != preferencesBefore)
            m_followUps.persistPreferences(state().preferences());
        break;
    default:
        break;
    }
}

QCoro::Task<bool> CommandPipeline::applyInOrder(RuntimeResponse reply, std::optional<StartupPhase> startupPhase,
                                                bool keepStatus, bool clearIssue) {
    // The ticket is taken before the first suspension, so it reflects the order of calls.
    const qint64 ticket = m_applyQueue.takeTicket();
    auto action = [this, reply = std::move(reply), startupPhase, keepStatus, clearIssue] {
        applyResponse(reply, startupPhase, keepStatus, clearIssue);
    };
    auto applying = m_applyQueue.run(ticket, std::move(action));
    co_return co_await applying;
}

void CommandPipeline::applyResponse(const RuntimeResponse &reply, std::optional<StartupPhase> startupPhase,
                                    bool keepStatus, bool clearIssue) {
    if (!m_mounted)
        return;
    const AppState &before = state();
    // Without a bootstrap in the reply, update, access and configuration stay as they were.
    const UpdateInfo update = reply.bootstrap ? reply.bootstrap->update : before.update();
    const AccessState access = reply.bootstrap ? reply.bootstrap->access : before.access();
    const RuntimeConfiguration configuration =
        reply.bootstrap ? reply.bootstrap->configuration : before.runtimeConfiguration();
    const ClientPreferences preferences = reply.preferences.value_or(before.preferences());
    // With keepStatus the connection stays, yet the reply's lastError can still raise an
    // observation issue below.
    const ConnectionStatus status = keepStatus ? before.connection() : withClientErrorText(reply.status);
    std::optional<ClientIssue> observation;
    if (!reply.status.lastError.isEmpty())
        observation = observationIssue(std::make_exception_ptr(TextError(reply.status.lastError)));
    const TrafficHistory history = mergeTrafficHistory(before.trafficHistory(), status, reply.trafficHistory);
    // A bootstrap recomputes the pending flag as gated and not disconnected; without one, the flag
    // carries over.
    bool forcedDisconnectPending = before.forcedDisconnectPending();
    if (reply.bootstrap)
        forcedDisconnectPending = reply.bootstrap->gates() && status.phase != ConnectionPhase::disconnected;
    m_echConfig = applyPersistent(reply, m_echConfig, m_clock);
    // Tested again after applyPersistent, so nothing is published if the pipeline unmounted during
    // it.
    if (!m_mounted)
        return;

    // before refers to the store's current state, which publish replaces, so these values must be
    // copied now.
    const bool accessRequiredBefore = before.accessRequired();
    const ConnectionStatus connectionBefore = before.connection();
    const bool updateRequiredBefore = before.updateRequired();
    const bool androidUpBefore = androidTunnelUp();

    m_observationFailures = 0;
    const AppStateChange change = AppStateChange()
                                      .startupPhase(startupPhase)
                                      .access(access)
                                      .runtimeConfiguration(configuration)
                                      .preferences(preferences)
                                      .connection(status)
                                      .trafficHistory(history)
                                      .update(update)
                                      .forcedDisconnectPending(forcedDisconnectPending)
                                      .issue(observation)
                                      .clearIssue(clearIssue && !observation);
    publish(change);

    const AppState &after = state();
    // Quiet means the access gate did not flip, the connection and update gate did not change
    // while access is required, and the Android tunnel state is unchanged. For example, access
    // that newly becomes required is not quiet, so a refresh is scheduled.
    const bool quiet = after.accessRequired() == accessRequiredBefore &&
                       (!after.accessRequired() ||
                        (after.connection() == connectionBefore && after.updateRequired() == updateRequiredBefore)) &&
                       androidTunnelUp() == androidUpBefore;
    if (!quiet)
        m_followUps.scheduleRefresh();
}

} // namespace brimlo
