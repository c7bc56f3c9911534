/*
 * Runs the runtime as a series of generations, each a child process with its line-based wire, and
 * routes requests to the current one through m_wire. A user generation is a direct child started
 * with --runtime; a TUN generation comes from launchTunService together with its control
 * connection. Launches and exit handling are single flights that later callers join, and a shared
 * Retirement lets one stop-and-end of the current generation serve every caller. m_needsInitialize
 * turns true for each new generation, on an exit outside close and on retirement, and false only
 * when the still-current generation accepts initialize.
 */
#include "runtime/supervisor/runtime_client.h"

#include "common/failures.h"
#include "runtime/supervisor/runtime_executable.h"
#include "runtime/supervisor/supervisor_limits.h"
#include "runtime/supervisor/supervisor_messages.h"
#include "runtime/supervisor/tun_service_launch.h"
#include "protocol/contract_names.h"

#include <QFileInfo>

#include <algorithm>

namespace brimlo {

using json = nlohmann::ordered_json;

namespace {

const QString stopMethod = methodText(RuntimeMethod::stop);

// For joining a flight that is known to be running: the start function is never called then.
QCoro::Task<void> nothingToStart() { co_return; }

} // namespace

RuntimeClient::RuntimeClient() : RuntimeClient(defaultRuntimeExecutablePath()) {}

RuntimeClient::RuntimeClient(QString executablePath, Clock &clock, RandomSource &random)
    : m_executablePath(std::move(executablePath)), m_clock(clock), m_random(random), m_wire(*this, m_clock) {}

// The current generation is dropped first; each live generation is then ended at once with endNow,
// without waiting.
RuntimeClient::~RuntimeClient() {
    m_current.reset();
    for (const GenerationPtr &generation : m_live)
        generation->endNow();
    m_live.clear();
}

// Builds {"connection":{"state":<stopped>,"last_error":""}}, the answer whenever no runtime can or
// needs to reply.
json RuntimeClient::stoppedStatus() {
    json connection = json::object();
    connection["state"] = std::string(contract::tunnelStateStopped);
    connection["last_error"] = "";
    json status = json::object();
    status["connection"] = std::move(connection);
    return status;
}

std::optional<DesktopRuntimePrivilege> RuntimeClient::currentPrivilege() const {
    if (!m_current)
        return std::nullopt;
    return m_current->privilege();
}

// 0 when there is no current generation.
qint64 RuntimeClient::currentProcessId() const { return m_current ? m_current->process().process().processId() : 0; }

QCoro::Task<json> RuntimeClient::request(RuntimeMethod method, std::optional<json> params) {
    // The checks run in this order: closing, then the capture-mode switch with its own path, then
    // the initialize state.
    if (m_closing)
        throw StateError(supervisor_text::closing());
    if (method == RuntimeMethod::setCaptureMode) {
        auto switching = setCaptureMode(std::move(params));
        co_return co_await std::move(switching);
    }
    // After an exit with no current process, only initialize may launch a new runtime; other
    // commands fail without starting one.
    if (m_needsInitialize && !m_current && method != RuntimeMethod::initialize)
        throw StateError(supervisor_text::exitedNeedsInitialize());

    auto ensuring = ensureGeneration(std::nullopt);
    co_await std::move(ensuring);
    // close() may have begun while the launch was awaited.
    if (m_closing)
        throw StateError(supervisor_text::closing());
    if (!m_current)
        throw StateError(supervisor_text::vanishedBeforeRequest());
    // A generation that has not accepted initialize takes initialize only.
    if (m_needsInitialize && method != RuntimeMethod::initialize)
        throw StateError(supervisor_text::notInitialized());

    // Holding the generation lets the reply clear m_needsInitialize only if that same generation
    // is still current; a reply from a process replaced meanwhile changes nothing.
    const GenerationPtr generation = m_current;
    const QString wireMethod = methodText(method);
    QCoro::Task<json> sending = m_wire.sendRequest(generation, wireMethod, std::move(params));
    json result = co_await std::move(sending);
    if (method == RuntimeMethod::initialize && m_current == generation)
        m_needsInitialize = false;
    co_return result;
}

QCoro::Task<json> RuntimeClient::setCaptureMode(std::optional<json> params) {
    QString mode;
    // offending is the text shown in the error: "null" when params or mode is missing, the JSON
    // dump for a non-string. Example: {"mode":5} leaves mode empty, so the check fails with
    // offending "5".
    QString offending = QStringLiteral("null");
    if (params && params->is_object()) {
        const auto found = params->find("mode");
        if (found != params->end() && found->is_string())
            offending = mode = QString::fromStdString(found->get<std::string>());
        else if (found != params->end())
            offending = QString::fromStdString(found->dump());
    }
    if (!contract::isCaptureModeName(mode.toStdString()))
        throw InvalidArgumentError(QStringLiteral("mode"), supervisor_text::invalidCaptureMode(), offending);

    // The mode is recorded before the runtime is reached and restored on any failure, so a failed
    // switch leaves the previous mode in force.
    const QString previous = m_captureModeText;
    m_captureModeText = mode;
    try {
        auto ensuring = ensureGeneration(std::nullopt);
        co_await std::move(ensuring);
        if (!m_current)
            throw StateError(supervisor_text::exitedBeforeModeSwitch());
        json modeParams = json::object();
        modeParams["mode"] = mode.toStdString();
        const QString wireMethod = methodText(RuntimeMethod::setCaptureMode);
        QCoro::Task<json> sending = m_wire.sendRequest(m_current, wireMethod, std::move(modeParams));
        co_return co_await std::move(sending);
    } catch (...) {
        m_captureModeText = previous;
        throw;
    }
}

QCoro::Task<void> RuntimeClient::ensureGeneration(std::optional<DesktopRuntimePrivilege> privilege) {
    for (;;) {
        // Each wait is followed by a fresh look, because an exit, a retirement or a launch may
        // change the current generation meanwhile; joining with nothingToStart never begins a new
        // flight.
        if (m_exitHandling.isRunning()) {
            auto exitHandled = m_exitHandling.run(nothingToStart);
            co_await std::move(exitHandled);
            continue;
        }
        // A failed retirement rethrows its failure here, so commands fail until the process exits
        // and onGenerationExit drops it.
        if (m_retirement) {
            const std::shared_ptr<Retirement> retirement = m_retirement;
            co_await retirement->outcome;
            continue;
        }
        if (!m_current) {
            if (m_launch.isRunning()) {
                auto launched = m_launch.run(nothingToStart);
                co_await std::move(launched);
                continue;
            }
            // Without a wanted privilege the launch is a user runtime; the launched generation's
            // privilege is not compared again.
            const DesktopRuntimePrivilege wanted = privilege.value_or(DesktopRuntimePrivilege::user);
            auto launch = [this, wanted] { return launchGeneration(wanted); };
            QCoro::Task<void> launching = m_launch.run(std::move(launch));
            co_await std::move(launching);
            co_return;
        }
        // An existing generation serves a request with no privilege; a different privilege is
        // refused here, never relaunched.
        if (!privilege || *privilege == m_current->privilege())
            co_return;
        throw StateError(supervisor_text::privilegeMismatch());
    }
}

QCoro::Task<void> RuntimeClient::launchGeneration(DesktopRuntimePrivilege privilege) {
    // isFile() follows links and is false for a missing path.
    if (!QFileInfo(m_executablePath).isFile())
        throw RuntimeLaunchError();

    GenerationPtr generation;
    // For TUN, the elevated launcher and its control connection together form the generation;
    // otherwise a direct child started with --runtime.
    if (privilege == DesktopRuntimePrivilege::tun) {
        QCoro::Task<LaunchedTunService> launching = launchTunService(m_executablePath, m_clock, m_random, &m_context);
        LaunchedTunService launched = co_await std::move(launching);
        generation = std::make_shared<RuntimeGeneration>(std::move(launched.launcher), DesktopRuntimePrivilege::tun,
                                                         std::move(launched.connection));
    } else {
        auto child = std::make_unique<ChildProcess>(m_executablePath, QStringList{QStringLiteral("--runtime")});
        auto starting = child->start();
        co_await std::move(starting);
        generation = std::make_shared<RuntimeGeneration>(std::move(child), DesktopRuntimePrivilege::user);
    }
    m_wire.clearTimedOut();
    makeCurrent(generation);
}

void RuntimeClient::makeCurrent(const GenerationPtr &generation) {
    m_current = generation;
    m_live.push_back(generation);
    m_needsInitialize = true;
    // The raw process pointer tags each line and framing error, so m_wire can tell this
    // generation's traffic from an older one's.
    const WireProcess *process = generation.get();
    generation->subscribeLines(LineStream::Handlers{
        [this, process](std::string_view line) { m_wire.onResponseLine(process, line); },
        [this, process](std::exception_ptr error) { m_wire.onFramingError(process, std::move(error)); },
        nullptr});
    watchExit(generation);
}

// Runs onGenerationExit in the exit flight and removes the generation from m_live; the weak
// pointer keeps the connection from holding the generation alive.
void RuntimeClient::watchExit(const GenerationPtr &generation) {
    const auto handle = [this](const GenerationPtr &exited, int code) {
        // A notification that arrives while another is handled joins it.
        auto handling = m_exitHandling.run([this, exited, code] { return onGenerationExit(exited, code); });
        release(exited);
    };
    std::weak_ptr<RuntimeGeneration> weak = generation;
    QObject::connect(&generation->process(), &ChildProcess::exited, &m_context, [handle, weak](int code) {
        if (const GenerationPtr exited = weak.lock())
            handle(exited, code);
    });
    // A process that exited before the connection was made will emit nothing more, so its code is
    // handled now.
    if (const auto code = generation->process().exitCode())
        handle(generation, *code);
}

void RuntimeClient::clearCurrent() {
    if (m_current)
        m_current->cancelSubscriptions();
    m_current.reset();
}

void RuntimeClient::release(const GenerationPtr &generation) {
    m_live.erase(std::remove(m_live.begin(), m_live.end(), generation), m_live.end());
}

// Exits of generations that are no longer current change nothing here. A failed retirement of this
// generation is dropped, so later commands can launch a new runtime.
QCoro::Task<void> RuntimeClient::onGenerationExit(GenerationPtr generation, int code) {
    if (generation != m_current)
        co_return;
    if (!m_closing)
        m_needsInitialize = true;
    // Every pending request fails with the exit code.
    m_wire.failAllPending(std::make_exception_ptr(RuntimeExitError(code)));
    if (m_current == generation)
        clearCurrent();
    m_wire.clearTimedOut();
    if (m_retirement && m_retirement->generation == generation && m_retirement->failed)
        m_retirement.reset();
}

// Finds the owning shared pointer for a raw process, current first and then m_live; an unknown
// process is not waited for.
QCoro::Task<void> RuntimeClient::retireWireProcess(WireProcess &process, qint64 graceMs) {
    GenerationPtr generation;
    if (m_current.get() == &process)
        generation = m_current;
    for (const GenerationPtr &live : m_live)
        if (!generation && live.get() == &process)
            generation = live;
    if (generation) {
        auto retiring = retireGeneration(generation, graceMs);
        co_await std::move(retiring);
    }
}

QCoro::Task<void> RuntimeClient::retireGeneration(GenerationPtr generation, qint64 graceMs) {
    // One retirement runs at a time: a second request for the same generation joins it, one for
    // another generation fails.
    if (m_retirement) {
        if (m_retirement->generation != generation)
            throw StateError(supervisor_text::retirementMismatch());
        const std::shared_ptr<Retirement> retirement = m_retirement;
        co_await retirement->outcome;
        co_return;
    }
    // A generation that is no longer current is only waited for, without limit; nothing ends it
    // here.
    if (generation != m_current) {
        auto exited = generation->process().waitForExit(m_clock, -1);
        co_await std::move(exited);
        co_return;
    }
    // Set before the process ends, so requests in between are refused until initialize.
    m_needsInitialize = true;
    auto retirement = std::make_shared<Retirement>();
    retirement->generation = generation;
    m_retirement = retirement;
    // runRetirement completes or fails the shared outcome that every caller, this one included,
    // awaits.
    auto running = runRetirement(retirement, graceMs);
    co_await retirement->outcome;
}

QCoro::Task<void> RuntimeClient::runRetirement(std::shared_ptr<Retirement> retirement, qint64 graceMs) {
    const GenerationPtr generation = retirement->generation;
    std::exception_ptr failure;
    try {
        auto ending = endRetiredProcess(generation, graceMs);
        co_await std::move(ending);
    } catch (...) {
        failure = std::current_exception();
    }
    // m_retirement stays set in this case, so ensureGeneration and pollConnectionStatus rethrow
    // the failure until the exit clears it.
    if (failure && m_current == generation) {
        // The process still runs and stays current; commands fail with this until it exits.
        retirement->failed = true;
        retirement->outcome.fail(failure);
        co_return;
    }
    if (m_current == generation)
        clearCurrent();
    if (m_retirement == retirement)
        m_retirement.reset();
    retirement->outcome.complete();
}

QCoro::Task<void> RuntimeClient::endRetiredProcess(GenerationPtr generation, qint64 graceMs) {
    // Closed input asks the process to leave; graceMs is how long it gets to do so by itself.
    generation->closeInputSink();
    ChildProcess &process = generation->process();
    QCoro::Task<bool> graceful = process.waitForExit(m_clock, graceMs);
    if (!co_await std::move(graceful)) {
        // A user process, or any generation no longer current, is killed; the current generation
        // with a control connection is instead ended by destroying that connection, after which it
        // has forcedExitWaitMs to exit.
        if (!generation->hasControlConnection() || generation != m_current) {
            const bool accepted = process.requestTermination();
            QCoro::Task<bool> forced = process.waitForExit(m_clock, forcedExitWaitMs);
            // The message tells a refused termination apart from an accepted one that was not
            // followed by an exit.
            if (!co_await std::move(forced))
                throw StateError(accepted ? supervisor_text::survivedTermination()
                                          : supervisor_text::terminationRefused());
        } else {
            generation->destroyControlConnection();
            QCoro::Task<bool> closed = process.waitForExit(m_clock, forcedExitWaitMs);
            if (!co_await std::move(closed))
                throw StateError(supervisor_text::tunSurvivedControlClose());
        }
    }
    generation->cancelSubscriptions();
}

// pendingStop lets stopTunnel hand over the stop it already sent, so "stop" goes out once; a
// generation no longer current reports stopped without any request.
QCoro::Task<json> RuntimeClient::stopGeneration(GenerationPtr generation, std::optional<QCoro::Task<json>> pendingStop) {
    if (generation != m_current)
        co_return stoppedStatus();
    // A generation without a known exit is refused before any stop is sent.
    if (!generation->hasKnownExit())
        throw StateError(supervisor_text::stopWithoutExit());

    if (!pendingStop)
        pendingStop.emplace(m_wire.sendRequest(generation, stopMethod));
    std::optional<json> reply;
    std::exception_ptr failure;
    try {
        reply = co_await std::move(*pendingStop);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever the answer, the generation goes; a failed retirement outweighs the answer.
    auto retiring = retireGeneration(generation, stopRetireGraceMs);
    co_await std::move(retiring);
    if (reply)
        co_return std::move(*reply);
    // Only a timeout is swallowed; any other stop failure is rethrown from here after the
    // retirement.
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutError &) {
        // An unanswered stop counts as stopped: the process has been retired either way.
    }
    co_return stoppedStatus();
}

QCoro::Task<json> RuntimeClient::stopTunnel() {
    if (m_closing)
        throw StateError(supervisor_text::closing());
    // With nothing running and initialize still needed, the tunnel is already stopped and no
    // runtime is launched to say so.
    if (m_needsInitialize && !m_current)
        co_return stoppedStatus();
    auto ensuring = ensureGeneration(std::nullopt);
    co_await std::move(ensuring);
    if (m_closing)
        throw StateError(supervisor_text::closing());
    const GenerationPtr generation = m_current;
    if (!generation || !generation->hasKnownExit())
        throw StateError(supervisor_text::vanishedBeforeStop());

    QCoro::Task<json> stop = m_wire.sendRequest(generation, stopMethod);
    // A user runtime answers stop and keeps running; a TUN runtime is stopped and then retired.
    if (generation->privilege() == DesktopRuntimePrivilege::user)
        co_return co_await std::move(stop);
    auto stopping = stopGeneration(generation, std::move(stop));
    co_return co_await std::move(stopping);
}

QCoro::Task<void> RuntimeClient::prepareForConnect() {
    if (m_closing)
        throw StateError(supervisor_text::closing());
    // Acts only when the capture mode is tun and the current generation is not TUN; with no
    // current generation currentPrivilege() is nullopt and a TUN launch follows.
    if (m_captureModeText != contract::qtName(contract::captureModeTun) || currentPrivilege() == DesktopRuntimePrivilege::tun)
        co_return;
    // The current runtime is stopped and retired before the elevated one is launched.
    if (const GenerationPtr generation = m_current) {
        auto stopping = stopGeneration(generation, std::nullopt);
        co_await std::move(stopping);
    }
    auto ensuring = ensureGeneration(DesktopRuntimePrivilege::tun);
    co_await std::move(ensuring);
    if (currentPrivilege() != DesktopRuntimePrivilege::tun)
        throw StateError(supervisor_text::tunNotCurrent());
}

QCoro::Task<json> RuntimeClient::pollConnectionStatus() {
    // While a retirement runs the poll waits for it and reports stopped; a failed retirement
    // throws instead.
    if (m_retirement) {
        const std::shared_ptr<Retirement> retirement = m_retirement;
        co_await retirement->outcome;
        co_return stoppedStatus();
    }
    // A poll never launches a runtime: with none running and initialize needed, the answer is
    // stopped.
    if (m_needsInitialize && !m_current)
        co_return stoppedStatus();
    QCoro::Task<json> requesting = request(RuntimeMethod::connectionStatus, std::nullopt);
    co_return co_await std::move(requesting);
}

QCoro::Task<void> RuntimeClient::close() {
    // The first call starts runClose; every call awaits the same outcome and so shares its result.
    if (!m_closeOutcome) {
        m_closeOutcome.emplace();
        auto running = runClose(*m_closeOutcome);
    }
    const Completion<void> outcome = *m_closeOutcome;
    co_await outcome;
}

QCoro::Task<void> RuntimeClient::runClose(Completion<void> outcome) {
    // Set first so that requests arriving during close fail.
    m_closing = true;
    std::exception_ptr first;
    // Every step runs even after a failure; only the first failure is reported.
    const auto remember = [&first](std::exception_ptr error) {
        if (!first)
            first = std::move(error);
    };

    // A launch under way finishes before close decides what to stop.
    if (m_launch.isRunning()) {
        try {
            auto launched = m_launch.run(nothingToStart);
            co_await std::move(launched);
        } catch (...) {
            remember(std::current_exception());
        }
    }
    // A retirement under way already ends the generation; otherwise stop is sent and then the
    // generation is retired.
    if (const std::shared_ptr<Retirement> retirement = m_retirement) {
        try {
            co_await retirement->outcome;
        } catch (...) {
            remember(std::current_exception());
        }
    } else {
        if (const GenerationPtr generation = m_current) {
            try {
                auto stopped = m_wire.sendRequest(generation, stopMethod);
                co_await std::move(stopped);
            } catch (...) {
                remember(std::current_exception());
            }
        }
        // Read again after stop, during which the generation may have exited.
        if (const GenerationPtr generation = m_current; generation && generation->hasKnownExit()) {
            try {
                auto retiring = retireGeneration(generation, stopRetireGraceMs);
                co_await std::move(retiring);
            } catch (...) {
                remember(std::current_exception());
            }
        }
    }

    // Whatever is still pending fails as closed.
    m_wire.failAllPending(std::make_exception_ptr(StateError(supervisor_text::closed())));
    m_wire.clearTimedOut();
    if (first)
        outcome.fail(first);
    else
        outcome.complete();
}

} // namespace brimlo
