/*
 * Provides test doubles for every service an AppController takes, plus a harness that wires them
 * to a FakeClock. JSON builders produce bootstrap documents: readyBootstrap is the base that
 * routeBootstrap extends, while authorizationBootstrap and updateRequiredBootstrap carry no
 * runtime section. ScriptedRuntimeLink records every call and answers each method from a
 * first-in-first-out queue of steps, falling back to a default reply when the queue is empty.
 * ControllerHarness holds the doubles through shared_ptr so tests can script them before and after
 * build, and it disposes the controller when the harness is destroyed.
 */
#pragma once
// Doubles for the controller's services and a harness that builds a controller on a fake
// clock. The scripted runtime link answers from per-method scripts, or with a default reply
// that follows the tunnel phase it was asked for.

#include "common/completion.h"
#include "common/failures.h"
#include "common/microtask.h"
#include "controller/app_controller.h"
#include "runtime/schemas/bootstrap_schema.h"
#include "support/controller_probe.h"
#include "support/fake_clock.h"
#include "protocol/json_text.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include <deque>
#include <memory>

namespace brimlo::testing {

inline Json hostJson(const QString &slug, bool online = true) {
    // The display name is "Host " followed by the slug, and the load is fixed at 12.5.
    return Json{{"name", (QStringLiteral("Host ") + slug).toStdString()},
                {"slug", slug.toStdString()},
                {"online", online},
                {"load_percent", 12.5}};
}

inline Json trafficJson(qint64 uplink = 0) {
    // Only the uplink byte count varies; downlink stays 0 and the tier threshold is 0.
    return Json{{"uplink_bytes", uplink},
                {"downlink_bytes", 0},
                {"tier", Json{{"threshold_bytes", 0}, {"speed_bps", 1000000}}},
                {"resets_at", "2027-01-01T00:00:00Z"}};
}

inline Json releaseJson(const QString &platform, const QString &minimum = QStringLiteral("1.0.0"),
                        const QString &latest = QStringLiteral("1.0.0")) {
    // The download URL and release notes are fixed. With both versions at 1.0.0, the default
    // installed version is neither below the minimum nor behind the latest.
    return Json{{"platform", platform.toStdString()},
                {"latest_version", latest.toStdString()},
                {"minimum_version", minimum.toStdString()},
                {"download_url", "https://example.com/brimlo/download"},
                {"release_notes", "notes"}};
}

// A bootstrap in which access is ready and the host "tokyo" is online.
inline Json readyBootstrap(const QString &platform = QStringLiteral("linux"), qint64 uplink = 0) {
    // An empty active_entry_node; routeBootstrap adds entry nodes without changing it.
    Json runtime = Json{{"traffic", trafficJson(uplink)},
                        {"hosts", Json::array({hostJson(QStringLiteral("tokyo"))})},
                        {"active_entry_node", ""}};
    return Json{{"schema_version", 2},
                {"release", releaseJson(platform)},
                {"access", Json{{"state", "ready"}}},
                {"runtime", runtime}};
}

// A ready bootstrap with two measured entry nodes and three hosts, one of them offline.
inline Json routeBootstrap() {
    Json bootstrap = readyBootstrap();
    bootstrap["runtime"]["entry_nodes"] =
        Json::array({Json{{"name", "edge-a"}, {"tcp_rtt_ms", 40}}, Json{{"name", "edge-b"}, {"tcp_rtt_ms", 300}}});
    // After these two pushes the hosts are tokyo (online), osaka (offline) and paris (online), in
    // that order.
    bootstrap["runtime"]["hosts"].push_back(hostJson(QStringLiteral("osaka"), false));
    bootstrap["runtime"]["hosts"].push_back(hostJson(QStringLiteral("paris")));
    return bootstrap;
}

inline Json authorizationBootstrap(int retryAfterSeconds = 5, const QString &platform = QStringLiteral("linux")) {
    // There is no runtime section; access is required, with the retry delay and an authorization
    // URL.
    return Json{{"schema_version", 2},
                {"release", releaseJson(platform)},
                {"access", Json{{"state", "required"},
                                {"retry_after_seconds", retryAfterSeconds},
                                {"authorization_url", "https://example.com/authorize?code=1"}}}};
}

inline Json updateRequiredBootstrap(const QString &platform = QStringLiteral("linux")) {
    // A minimum of 2.0.0 is above the 1.0.0 the harness installs by default.
    return Json{{"schema_version", 2},
                {"release", releaseJson(platform, QStringLiteral("2.0.0"), QStringLiteral("2.0.0"))},
                {"access", Json{{"state", "ready"}}}};
}

inline ConnectionStatus statusOf(ConnectionPhase phase, QString lastError = {}) {
    ConnectionStatus status;
    status.phase = phase;
    status.lastError = std::move(lastError);
    return status;
}

// The client the harness installs by default, for which replies decode their bootstraps.
inline InstalledClient defaultInstalledClient() {
    return InstalledClient{clientVersionFromText(QStringLiteral("1.0.0")), QStringLiteral("linux")};
}

inline RuntimeResponse replyOf(ConnectionPhase phase, std::optional<Json> bootstrap = std::nullopt,
                               const InstalledClient &client = defaultInstalledClient()) {
    RuntimeResponse reply;
    reply.status = statusOf(phase);
    // The bootstrap is decoded for the given client; without one, the reply carries no bootstrap.
    if (bootstrap)
        reply.bootstrap = parseBootstrap(*bootstrap, client);
    return reply;
}

inline ClientPreferences tokyoPreferences() {
    ClientPreferences preferences;
    preferences.hostSlug = QStringLiteral("tokyo");
    return preferences;
}

class ScriptedRuntimeLink final : public RuntimeLink {
public:
    // Each queueing method sets exactly one of reply, error or held. answer checks held first,
    // then error, then reply.
    struct Step {
        std::optional<RuntimeResponse> reply;
        std::exception_ptr error;
        std::optional<Completion<RuntimeResponse>> held;
    };
    struct VoidStep {
        std::exception_ptr error;
        std::optional<Completion<void>> held;
    };

    // Every call in order: "initialize", "sync", "connect", "disconnect", "setPreferences",
    // "setCaptureMode:tun", "prepareForConnect", "setVisible:false", "listInstalledApps" ...
    QStringList calls;
    QList<InitializeParams> initializeParams;
    QList<ClientPreferences> sentPreferences;
    // Reported by needsInitialize and cleared on each initialize call.
    bool needsInitializeFlag = false;
    // Kept across calls: connect and disconnect default replies change it, and every default reply
    // reports it.
    ConnectionPhase phase = ConnectionPhase::disconnected;
    Json bootstrap = readyBootstrap();
    // Replies of initialize, sync and refreshAccess carry the bootstrap by default.
    bool bootstrapInReplies = true;
    QList<InstalledApplication> installedApps;

    // Each call to the method takes one queued step, oldest first; once the queue is empty,
    // default replies resume.
    void reply(const QString &method, RuntimeResponse response) {
        m_steps[method].push_back({std::move(response), {}, {}});
    }
    template <typename E> void fail(const QString &method, E error) {
        m_steps[method].push_back({std::nullopt, std::make_exception_ptr(std::move(error)), {}});
    }
    // The step and the caller each receive the same Completion value; the held call awaits the
    // step's copy.
    Completion<RuntimeResponse> hold(const QString &method) {
        Completion<RuntimeResponse> held;
        m_steps[method].push_back({std::nullopt, {}, held});
        return held;
    }
    template <typename E> void failVoid(const QString &method, E error) {
        m_voidSteps[method].push_back({std::make_exception_ptr(std::move(error)), {}});
    }
    Completion<void> holdVoid(const QString &method) {
        Completion<void> held;
        m_voidSteps[method].push_back({{}, held});
        return held;
    }
    // Counts exact strings only, so calls recorded as "setCaptureMode:tun" or "setVisible:false"
    // are not counted under the bare method name.
    int count(const QString &method) const { return int(calls.count(method)); }

    QCoro::Task<RuntimeResponse> initialize(InitializeParams params) override {
        initializeParams.append(params);
        needsInitializeFlag = false;
        return answer(QStringLiteral("initialize"), params.preferences);
    }
    QCoro::Task<RuntimeResponse> run(RuntimeCommand command) override {
        // Each command is queued and recorded under commandName.
        return answer(commandName(command), std::nullopt);
    }
    QCoro::Task<RuntimeResponse> setPreferences(ClientPreferences preferences) override {
        sentPreferences.append(preferences);
        return answer(QStringLiteral("setPreferences"), preferences);
    }
    QCoro::Task<void> setCaptureMode(CaptureMode mode) override {
        // Steps are queued under the bare method name, while calls records the name together with
        // its argument.
        return answerVoid(QStringLiteral("setCaptureMode"), QStringLiteral("setCaptureMode:") + captureModeName(mode));
    }
    QCoro::Task<void> prepareForConnect() override {
        return answerVoid(QStringLiteral("prepareForConnect"), QStringLiteral("prepareForConnect"));
    }
    // Failures and holds for this method come from the void-step queue, set with failVoid or
    // holdVoid.
    QCoro::Task<QList<InstalledApplication>> listInstalledApps() override { return listApps(); }
    QCoro::Task<void> setVisible(bool visible) override {
        return answerVoid(QStringLiteral("setVisible"),
                          QStringLiteral("setVisible:") + (visible ? QStringLiteral("true") : QStringLiteral("false")));
    }
    bool needsInitialize() const override { return needsInitializeFlag; }
    RuntimeEventStream &events() override { return m_events; }

    void push(RuntimeEvent event) { m_events.push(std::move(event)); }

    static QString commandName(RuntimeCommand command) {
        switch (command) {
        case RuntimeCommand::initialize:
            return QStringLiteral("initialize");
        case RuntimeCommand::status:
            return QStringLiteral("status");
        case RuntimeCommand::refreshAccess:
            return QStringLiteral("refreshAccess");
        case RuntimeCommand::sync:
            return QStringLiteral("sync");
        case RuntimeCommand::connect:
            return QStringLiteral("connect");
        case RuntimeCommand::disconnect:
            return QStringLiteral("disconnect");
        case RuntimeCommand::setPreferences:
            return QStringLiteral("setPreferences");
        case RuntimeCommand::connectionStatus:
            // Breaks out of the switch to the shared return below, which also serves any value
            // outside the listed cases.
            break;
        }
        return QStringLiteral("connectionStatus");
    }

private:
    RuntimeResponse defaultReply(const QString &method, const std::optional<ClientPreferences> &preferences) {
        if (method == QLatin1String("connect"))
            phase = ConnectionPhase::connected;
        else if (method == QLatin1String("disconnect"))
            phase = ConnectionPhase::disconnected;
        // Only initialize, sync and refreshAccess replies carry the bootstrap, and only while
        // bootstrapInReplies is set.
        const bool withBootstrap =
            bootstrapInReplies && (method == QLatin1String("initialize") || method == QLatin1String("sync") ||
                                   method == QLatin1String("refreshAccess"));
        // Rated like the session does: for the client the last initialize described.
        const InstalledClient client =
            initializeParams.isEmpty()
                ? InstalledClient{}
                : InstalledClient{clientVersionFromText(initializeParams.last().appVersion),
                                  initializeParams.last().platform};
        RuntimeResponse response =
            replyOf(phase, withBootstrap ? std::optional<Json>(bootstrap) : std::nullopt, client);
        // Echoes the preferences for initialize and setPreferences; commands pass nullopt.
        response.preferences = preferences;
        return response;
    }

    QCoro::Task<RuntimeResponse> answer(QString method, std::optional<ClientPreferences> preferences) {
        // The call is recorded before its step is read, so a held call already appears in calls.
        calls.append(method);
        auto &queue = m_steps[method];
        if (queue.empty())
            co_return defaultReply(method, preferences);
        // The step is popped before any await, so a second call on the same method takes the next
        // step while this one is still held.
        Step step = std::move(queue.front());
        queue.pop_front();
        if (step.held) {
            Completion<RuntimeResponse> held = *step.held;
            // A held step ignores its error and reply and returns whatever the completion yields.
            co_return co_await held;
        }
        if (step.error)
            std::rethrow_exception(step.error);
        co_return *step.reply;
    }

    QCoro::Task<void> answerVoid(QString method, QString call) {
        calls.append(call);
        auto &queue = m_voidSteps[method];
        // An empty queue means success.
        if (queue.empty())
            co_return;
        VoidStep step = std::move(queue.front());
        queue.pop_front();
        // A step from holdVoid carries no error, so it succeeds once resumed. A step from failVoid
        // throws at once.
        if (step.held) {
            Completion<void> held = *step.held;
            co_await held;
        }
        if (step.error)
            std::rethrow_exception(step.error);
    }

    QCoro::Task<QList<InstalledApplication>> listApps() {
        calls.append(QStringLiteral("listInstalledApps"));
        auto &queue = m_voidSteps[QStringLiteral("listInstalledApps")];
        if (!queue.empty()) {
            VoidStep step = std::move(queue.front());
            queue.pop_front();
            if (step.held) {
                Completion<void> held = *step.held;
                co_await held;
            }
            if (step.error)
                std::rethrow_exception(step.error);
        }
        // Returns installedApps as it stands when the call resumes, so changes made while the call
        // was held are included.
        co_return installedApps;
    }

    QHash<QString, std::deque<Step>> m_steps;
    QHash<QString, std::deque<VoidStep>> m_voidSteps;
    RuntimeEventStream m_events;
};

class FakeIdentitySource final : public IdentitySource {
public:
    QString platform = QStringLiteral("linux");
    QString clientId = QStringLiteral("5a0c7f9e-1111-8222-9333-444455556666");
    CaptureMode captureMode = CaptureMode::systemProxy;
    // A nullopt here means the loaded identity has no stored preferences.
    std::optional<ClientPreferences> preferences = tokyoPreferences();
    std::exception_ptr failure;
    // Counts every load attempt, including failed ones. Seeds are numbered by this count:
    // "seed-1", "seed-2" and so on.
    int loads = 0;
    int releases = 0;
    QList<SharedDeviceIdentity> handedOut;

    QCoro::Task<SharedDeviceIdentity> loadDeviceIdentity() override { return load(); }
    void releaseDeviceIdentity(const SharedDeviceIdentity &identity) override {
        // Counts every release. The seed is taken only from a non-null identity whose seed is not
        // empty.
        ++releases;
        if (identity && !identity->devicePrivateSeed().isEmpty())
            takeDevicePrivateSeed(*identity);
    }

private:
    QCoro::Task<SharedDeviceIdentity> load() {
        ++loads;
        // Rethrown on every load until the test clears it.
        if (failure)
            std::rethrow_exception(failure);
        auto identity =
            std::make_shared<DeviceIdentity>(platform, clientId, QStringLiteral("seed-%1").arg(loads),
                                             QStringLiteral("/cache/brimlo/runtime"), captureMode, preferences);
        handedOut.append(identity);
        co_return identity;
    }
};

class FakePreferenceWriter final : public PreferenceWriter {
public:
    QList<ClientPreferences> storedPreferences;
    QList<CaptureMode> storedCaptureModes;
    std::deque<Completion<void>> heldWrites;
    // Each write takes one entry. A null entry lets that write succeed, so queueing {nullptr,
    // error} fails only the second write.
    std::deque<std::exception_ptr> failures;
    bool holdWrites = false;

    QCoro::Task<void> storePreferences(ClientPreferences preferences) override {
        return write([this, preferences] { storedPreferences.append(preferences); });
    }
    QCoro::Task<void> storeCaptureMode(CaptureMode mode) override {
        return write([this, mode] { storedCaptureModes.append(mode); });
    }

private:
    QCoro::Task<void> write(std::function<void()> record) {
        // With holdWrites set, each write waits on its own completion, added to heldWrites in call
        // order. Failures are checked only after it resumes.
        if (holdWrites) {
            Completion<void> held;
            heldWrites.push_back(held);
            co_await held;
        }
        if (!failures.empty()) {
            std::exception_ptr failure = failures.front();
            failures.pop_front();
            if (failure)
                std::rethrow_exception(failure);
        }
        // Reached only when no failure applied, so a failed write records nothing.
        record();
    }
};

class FakeExternalLinks final : public ExternalLinks {
public:
    QStringList opened;
    std::exception_ptr failure;
    std::optional<Completion<void>> held;

    QCoro::Task<void> open(QString url, qsizetype maxLength = defaultExternalLinkMaxLength) override {
        return record(std::move(url), maxLength);
    }

private:
    QCoro::Task<void> record(QString url, qsizetype) {
        // Recorded before the hold and the failure, so an open that fails still appears in opened.
        opened.append(url);
        if (held) {
            Completion<void> waiting = *held;
            co_await waiting;
        }
        if (failure)
            std::rethrow_exception(failure);
    }
};

class RecordingNoticeSink final : public UpdateNoticeSink {
public:
    QList<ClientIssue> notices;
    // Outlives the sink, for tests in which the screen goes away.
    std::shared_ptr<int> shownTotal = std::make_shared<int>(0);
    void showUpdateNotice(const ClientIssue &issue) override {
        notices.append(issue);
        ++*shownTotal;
    }
};

// Runs queued microtasks (and whatever they queue) until the loop is quiet.
inline void settle() {
    // Each round delivers the posted queued-call events, including those posted by the round
    // before. Work still queued after twenty rounds stays queued.
    for (int round = 0; round < 20; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

struct ControllerHarness {
    FakeClock clock;
    std::shared_ptr<ScriptedRuntimeLink> link = std::make_shared<ScriptedRuntimeLink>();
    std::shared_ptr<FakeIdentitySource> identity = std::make_shared<FakeIdentitySource>();
    std::shared_ptr<FakePreferenceWriter> settings = std::make_shared<FakePreferenceWriter>();
    std::shared_ptr<FakeExternalLinks> links = std::make_shared<FakeExternalLinks>();
    QString installedVersion = QStringLiteral("1.0.0");
    std::exception_ptr versionFailure;
    std::shared_ptr<AppController> controller;

    // Disposes the controller while the doubles it uses are still alive.
    ~ControllerHarness() {
        if (controller)
            controller->dispose();
    }

    // Builds the controller; with start, also lets the start-up microtask run.
    AppController &build(bool start = true) {
        ControllerServices services;
        services.runtime = link;
        services.identity = identity;
        services.settings = settings;
        services.links = links;
        // A raw pointer to the harness's clock, so the harness must outlive the controller.
        services.clock = &clock;
        // Read each time the controller asks, so changes to installedVersion or versionFailure
        // after build still apply.
        services.installedVersion = [this] { return readVersion(); };
        controller = AppController::create(std::move(services));
        // Without start the start-up microtask stays queued until the test settles.
        if (start)
            settle();
        return *controller;
    }

    const AppState &state() const { return controller->state(); }

    // A started controller, connected through the default replies.
    AppController &buildConnected() {
        build();
        // The default connect reply sets the phase to connected, and settle lets the controller
        // take it in.
        auto connecting = controller->connect();
        settle();
        return *controller;
    }

private:
    QCoro::Task<ClientVersion> readVersion() {
        if (versionFailure)
            std::rethrow_exception(versionFailure);
        // "1.2" gives 1, 2, 0: a missing part is an empty string, and toInt turns that, like any
        // non-number, into 0.
        const QStringList parts = installedVersion.split(QLatin1Char('.'));
        co_return ClientVersion{installedVersion, parts.value(0).toInt(), parts.value(1).toInt(),
                                parts.value(2).toInt()};
    }
};

} // namespace brimlo::testing
