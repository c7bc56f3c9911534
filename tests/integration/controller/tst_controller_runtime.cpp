// The controller against the real brimlo-runtime: start-up, a connection, recovery after the
// runtime died, the authorization gate, and quitting. The client's data lives in a temporary
// XDG directory.

#include "controller/app_scope.h"
#include "controller/selectors.h"
#include "runtime/supervisor/runtime_client.h"
#include "support/async_test.h"
#include "support/controller_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Drives the application controller end to end against a spawned runtime program, with the
// client's data kept in a temporary XDG directory. Each test builds a RealClient, which points XDG
// data and cache at a temporary directory and assembles an AppScope whose runtime session,
// identity source and link opener come from local factories. The tests wait on the state store
// through reach, which resumes once a predicate over AppState holds, then check state, the runtime
// client's process id and the client ids the recording identity source handed out. One test walks
// startup, route choice, connecting, a killed runtime, its restart and quitting; the other starts
// with a profile that requires authorization and confirms it over HTTP.
QString runtimePath() {
    // The runtime binary is taken from BRIMLO_BIN_DIR when that is set, otherwise from the test
    // executable's own directory.
    const QString directory = qEnvironmentVariable("BRIMLO_BIN_DIR");
    return (directory.isEmpty() ? QCoreApplication::applicationDirPath() : directory) +
           QStringLiteral("/brimlo-runtime");
}

// Resumes once the state satisfies done.
QCoro::Task<void> reach(const AppStateStore &store, std::function<bool(const AppState &)> done) {
    // The current state is checked first because, if it already satisfies done, no later change
    // may come, and awaiting reached would never resume.
    if (done(store.state()))
        co_return;
    Completion<void> reached;
    // The listener captures reached and done by reference; both live in the coroutine frame, which
    // stays alive while it is suspended at co_await.
    const StoreSubscription watching = store.listen([&reached, &done](const AppState &state) {
        if (done(state))
            reached.complete();
    });
    co_await reached;
}

// Startup counts as settled at ready or at failed, so the wait ends either way and the next check
// reports the issue instead of hanging.
bool startupSettled(const AppState &state) {
    return state.startupPhase() == StartupPhase::ready || state.startupPhase() == StartupPhase::failed;
}

// Gives "title/stage" of the current issue, or an empty string when there is none, as failure text
// for QVERIFY2.
QString describeIssue(const AppState &state) {
    return state.issue() ? state.issue()->title() + QLatin1Char('/') + state.issue()->stage() : QString();
}

// Passes identities through and notes whose they were.
class RecordingIdentitySource final : public IdentitySource {
public:
    // Each completed load appends the loaded identity's client id to clientIds, in load order;
    // releasing is passed straight to the inner source.
    explicit RecordingIdentitySource(std::shared_ptr<IdentitySource> inner) : m_inner(std::move(inner)) {}
    QStringList clientIds;

    QCoro::Task<SharedDeviceIdentity> loadDeviceIdentity() override { return load(); }
    void releaseDeviceIdentity(const SharedDeviceIdentity &identity) override {
        m_inner->releaseDeviceIdentity(identity);
    }

private:
    // The id is recorded only after the inner load finishes; if that load throws, the exception
    // propagates and nothing is appended.
    QCoro::Task<SharedDeviceIdentity> load() {
        auto loading = m_inner->loadDeviceIdentity();
        SharedDeviceIdentity identity = co_await loading;
        clientIds.append(identity->clientId());
        co_return identity;
    }
    std::shared_ptr<IdentitySource> m_inner;
};

// One client as the application builds it, with its runtime and identity at hand.
struct RealClient {
    // Members are destroyed in reverse order, so scope goes before the links, identity and runtime
    // it was built with, and home's directory is removed last.
    QTemporaryDir home;
    std::shared_ptr<RuntimeClient> runtime = std::make_shared<RuntimeClient>(runtimePath());
    // Stays null until the AppScope calls the identitySource factory; the test reads it only after
    // startup.
    std::shared_ptr<RecordingIdentitySource> identity;
    std::shared_ptr<FakeExternalLinks> links = std::make_shared<FakeExternalLinks>();
    std::unique_ptr<AppScope> scope;

    RealClient() {
        // The XDG variables must be set before the AppScope is built so its stores resolve paths
        // inside home; the test later expects data/brimlo/settings.json there.
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
        AppScope::Factories factories;
        // The factories capture this and hand out the runtime, identity and links members, so the
        // test inspects the same objects the scope uses.
        factories.runtimeSession = [this](AppScope &scope) {
            return std::make_shared<RuntimeSession>(runtime, scope.clock());
        };
        factories.identitySource = [this](AppScope &scope) {
            identity = std::make_shared<RecordingIdentitySource>(std::make_shared<LoaderIdentitySource>(
                scope.sharedEnvironmentLoader(), scope.sharedSettingsStore(), scope.sharedDeviceKeyStore()));
            return identity;
        };
        factories.externalLinks = [this](AppScope &) { return links; };
        scope = std::make_unique<AppScope>(factories);
    }
    ~RealClient() {
        // Disposing here covers a test that ended early on a failed check; a scope the test
        // already disposed is left alone.
        if (scope && !scope->isDisposed())
            runTask(scope->dispose());
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }
};

} // namespace

class ControllerRuntimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startConnectRecoverAndQuit() {
        RealClient client;
        AppController &controller = client.scope->controller();
        const AppStateStore &store = controller.store();
        runTask(reach(store, startupSettled));
        QVERIFY2(controller.state().startupPhase() == StartupPhase::ready,
                 qPrintable(describeIssue(controller.state())));
        QCOMPARE(controller.state().access().phase, ClientAccessPhase::ready);
        QVERIFY(!controller.state().runtimeConfiguration().hosts().isEmpty());
        // The settings file under the temporary data home shows the client wrote its data there
        // and not into the user's directory.
        QVERIFY(QFile::exists(client.home.filePath(QStringLiteral("data/brimlo/settings.json"))));

        // With no usable route, one is built from the first online host and the first entry node
        // and applied; with no online host, hostSlug stays empty.
        if (!controller.state().routeUsable()) {
            const RuntimeConfiguration &configuration = controller.state().runtimeConfiguration();
            RouteChoice choice;
            for (const Host &host : configuration.hosts())
                if (host.online && choice.hostSlug.isEmpty())
                    choice.hostSlug = host.slug;
            if (!configuration.entryNodes().isEmpty())
                choice.entryNode = configuration.entryNodes().first().name;
            const OperationResult applied = runTask(controller.applyRoute(choice));
            QVERIFY2(applied.success, qPrintable(applied.issue ? applied.issue->title() : QString()));
        }
        QVERIFY(controller.state().canConnect());
        runTask(controller.connect());
        // Waiting ends on connected or on any issue, so a failing connection fails the next check
        // instead of blocking.
        runTask(reach(store, [](const AppState &state) {
            return state.connection().phase == ConnectionPhase::connected || state.issue().has_value();
        }));
        QVERIFY2(controller.state().connection().phase == ConnectionPhase::connected,
                 qPrintable(describeIssue(controller.state())));

        // The runtime dies: the next poll reports the tunnel down, the next command starts and
        // initializes a new runtime for the same client.
        const qint64 crashed = client.runtime->currentProcessId();
        QVERIFY(crashed > 0);
        // SIGKILL gives the runtime no chance to shut down, so it dies as in a crash; kill returns
        // 0 once the signal was sent.
        QCOMPARE(::kill(pid_t(crashed), SIGKILL), 0);
        runTask(reach(store,
                      [](const AppState &state) { return state.connection().phase == ConnectionPhase::disconnected; }));
        QVERIFY(client.runtime->needsInitialize());
        // refresh(true) is the command that brings up the new runtime: afterwards there must be no
        // issue, a different process id and no pending initialize.
        runTask(controller.refresh(true));
        QVERIFY2(!controller.state().issue(), qPrintable(describeIssue(controller.state())));
        QVERIFY(client.runtime->currentProcessId() != crashed);
        QVERIFY(!client.runtime->needsInitialize());
        // Two recorded ids mean one identity load per runtime start; equal ids mean the new
        // runtime was initialized for the same client.
        QCOMPARE(client.identity->clientIds.size(), 2);
        QCOMPARE(client.identity->clientIds.at(1), client.identity->clientIds.at(0));

        runTask(controller.connect());
        runTask(reach(store, [](const AppState &state) {
            return state.connection().phase == ConnectionPhase::connected || state.issue().has_value();
        }));
        QCOMPARE(controller.state().connection().phase, ConnectionPhase::connected);
        // prepareQuit must leave the connection disconnected; after the explicit dispose the
        // controller is unmounted and the destructor skips a second dispose.
        runTask(controller.prepareQuit());
        QCOMPARE(controller.state().connection().phase, ConnectionPhase::disconnected);
        runTask(client.scope->dispose());
        QVERIFY(!controller.isMounted());
    }

    void authorizationGateOpensAfterConfirmation() {
        QTemporaryDir profileDirectory;
        const QString profilePath = profileDirectory.filePath(QStringLiteral("profile.json"));
        QFile profile(profilePath);
        QVERIFY(profile.open(QIODevice::WriteOnly));
        // The profile makes the runtime report access as required, so startup ends with the
        // authorization gate closed.
        profile.write(R"({"access": {"state": "required", "retry_after_seconds": 1}})");
        profile.close();
        qputenv("BRIMLO_RUNTIME_PROFILE", profilePath.toUtf8());

        RealClient client;
        AppController &controller = client.scope->controller();
        const AppStateStore &store = controller.store();
        runTask(reach(store, startupSettled));
        // The runtime reads the variable when it starts, so it is removed only once startup has
        // settled, keeping it out of later tests.
        qunsetenv("BRIMLO_RUNTIME_PROFILE");
        QVERIFY2(controller.state().startupPhase() == StartupPhase::ready,
                 qPrintable(describeIssue(controller.state())));
        QVERIFY(controller.state().accessRequired());
        // While access is required, the access timer is armed and connecting is not allowed.
        QVERIFY(probe(controller).accessTimerArmed());
        QVERIFY(!controller.state().canConnect());
        const QString link = controller.state().access().authorizationUrl;

        runTask(controller.openAuthorizationLink());
        // The fake external links record the link instead of opening a browser; exactly that one
        // link must have been opened.
        QCOMPARE(client.links->opened, QStringList({link}));

        // The user confirms in the browser; the access timer notices.
        QNetworkAccessManager network;
        // Posting an empty form to the link with /confirm appended stands for the user confirming
        // in the browser.
        QNetworkRequest request(QUrl(link + QStringLiteral("/confirm")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        // A browser submitting the page's own form names the page's origin.
        const QUrl page(link);
        request.setRawHeader("Origin", "http://" + page.authority().toUtf8());
        QNetworkReply *reply = network.post(request, QByteArray());
        // The event loop keeps running for up to 30 s while the reply is polled.
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();
        // Once the access timer sees the confirmation, accessRequired clears; the root gate then
        // shows home, and the refresh timer takes over from the access timer.
        runTask(reach(store, [](const AppState &state) { return !state.accessRequired(); }));
        QCOMPARE(rootPageKey(selectRootGate(controller.state())), QStringLiteral("home"));
        QVERIFY(probe(controller).refreshTimerArmed());
        QVERIFY(!probe(controller).accessTimerArmed());
    }
};

QTEST_GUILESS_MAIN(ControllerRuntimeTest)
#include "tst_controller_runtime.moc"
