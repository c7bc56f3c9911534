#pragma once
// The one object that starts the runtime executable, keeps exactly one runtime process (one
// generation) current, routes requests to it, notices its exit, retires it and shuts it down.
// Every action is tied to the generation it was made for and re-checks it after each wait.

#include "common/clock.h"
#include "common/completion.h"
#include "common/secure_random.h"
#include "common/single_flight.h"
#include "runtime/runtime_client_api.h"
#include "runtime/supervisor/desktop_runtime_privilege.h"
#include "runtime/supervisor/runtime_generation.h"
#include "runtime/supervisor/scoped_clock.h"
#include "runtime/wire/wire_protocol.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace brimlo {

class RuntimeClient final : public RuntimeClientApi, private WireHost {
public:
    // The production client: the runtime next to the client's own executable, the system clock
    // and the system's secure random source.
    RuntimeClient();
    // executablePath names the program started as "--runtime" and as the elevated launcher.
    explicit RuntimeClient(QString executablePath, Clock &clock = systemClock(),
                           RandomSource &random = systemRandom());
    // Ends any runtime process still running, without waiting.
    ~RuntimeClient() override;
    RuntimeClient(const RuntimeClient &) = delete;
    RuntimeClient &operator=(const RuntimeClient &) = delete;

    QCoro::Task<nlohmann::ordered_json> request(RuntimeMethod method,
                                                std::optional<nlohmann::ordered_json> params) override;
    QCoro::Task<void> prepareForConnect() override;
    QCoro::Task<nlohmann::ordered_json> stopTunnel() override;
    QCoro::Task<nlohmann::ordered_json> pollConnectionStatus() override;
    bool needsInitialize() const override { return m_needsInitialize; }
    QCoro::Task<void> close() override;

    // {"connection":{"state":"stopped","last_error":""}}: the answer when there is nothing to ask.
    static nlohmann::ordered_json stoppedStatus();

    const QString &executablePath() const { return m_executablePath; }
    // "system_proxy" or "tun": the capture mode last set on the runtime.
    const QString &captureModeText() const { return m_captureModeText; }
    // The privilege of the current generation, none when no process is current.
    std::optional<DesktopRuntimePrivilege> currentPrivilege() const;
    // The operating system's id of the current process (the launcher for TUN), 0 when none.
    qint64 currentProcessId() const;
    bool isRetiring() const { return m_retirement != nullptr; }
    bool isClosing() const { return m_closing; }
    // The id the next request will carry.
    qint64 nextRequestId() const { return m_wire.nextRequestId(); }

private:
    struct Retirement {
        std::shared_ptr<RuntimeGeneration> generation;
        Completion<void> outcome;
        bool failed = false;
    };
    using GenerationPtr = std::shared_ptr<RuntimeGeneration>;

    QCoro::Task<nlohmann::ordered_json> setCaptureMode(std::optional<nlohmann::ordered_json> params);
    QCoro::Task<void> ensureGeneration(std::optional<DesktopRuntimePrivilege> privilege);
    QCoro::Task<void> launchGeneration(DesktopRuntimePrivilege privilege);
    QCoro::Task<nlohmann::ordered_json> stopGeneration(GenerationPtr generation,
                                                       std::optional<QCoro::Task<nlohmann::ordered_json>> pendingStop);
    QCoro::Task<void> retireGeneration(GenerationPtr generation, qint64 graceMs);
    QCoro::Task<void> runRetirement(std::shared_ptr<Retirement> retirement, qint64 graceMs);
    QCoro::Task<void> endRetiredProcess(GenerationPtr generation, qint64 graceMs);
    QCoro::Task<void> onGenerationExit(GenerationPtr generation, int code);
    QCoro::Task<void> runClose(Completion<void> outcome);

    void makeCurrent(const GenerationPtr &generation);
    void watchExit(const GenerationPtr &generation);
    void clearCurrent();
    void release(const GenerationPtr &generation);

    // WireHost
    WireProcess *currentWireProcess() const override { return m_current.get(); }
    bool isRetirementUnderWay() const override { return m_retirement != nullptr; }
    QCoro::Task<void> retireWireProcess(WireProcess &process, qint64 graceMs) override;

    QString m_executablePath;
    ScopedClock m_clock;
    RandomSource &m_random;
    // Owns signal connections and launchers being reaped; destroyed with the client.
    QObject m_context;
    WireProtocol m_wire;

    GenerationPtr m_current;
    // Every generation whose process may still run, current or not.
    std::vector<GenerationPtr> m_live;
    QString m_captureModeText = QStringLiteral("system_proxy");
    bool m_closing = false;
    bool m_needsInitialize = false;
    SingleFlight<void> m_launch;
    std::shared_ptr<Retirement> m_retirement;
    SingleFlight<void> m_exitHandling;
    std::optional<Completion<void>> m_closeOutcome;
};

} // namespace brimlo
