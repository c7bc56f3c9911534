// The application scope: objects built on first use, replaceable factories, ordered disposal.

#include "controller/app_scope.h"
#include "support/controller_fixture.h"
#include "support/async_test.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// A runtime client that answers nothing and notes when it is closed.
class ClosingClient final : public RuntimeClientApi {
public:
    // Points at the test's log, so close events land in the same list as the factory build events.
    QStringList *log = nullptr;
    // Weak, so the client does not keep the controller alive; close() locks it to see whether the
    // controller still exists and is mounted.
    std::weak_ptr<AppController> controller;

    // Every runtime call fails with the runtime_not_initialized error.
    QCoro::Task<nlohmann::ordered_json> request(RuntimeMethod, std::optional<nlohmann::ordered_json>) override {
        return refuse();
    }
    QCoro::Task<void> prepareForConnect() override { co_return; }
    QCoro::Task<nlohmann::ordered_json> stopTunnel() override { return refuse(); }
    QCoro::Task<nlohmann::ordered_json> pollConnectionStatus() override { return refuse(); }
    bool needsInitialize() const override { return false; }
    QCoro::Task<void> close() override {
        const auto live = controller.lock();
        // The dispose test expects "disposed" here, so the scope tears the controller down before
        // it closes the runtime client.
        log->append(live && live->isMounted() ? QStringLiteral("runtime closed, controller mounted")
                                              : QStringLiteral("runtime closed, controller disposed"));
        co_return;
    }

private:
    // Throws from inside the coroutine body; the co_return only makes it a coroutine.
    QCoro::Task<nlohmann::ordered_json> refuse() {
        throw RuntimeError(QStringLiteral("no runtime"), QStringLiteral("runtime_not_initialized"));
        co_return nlohmann::ordered_json();
    }
};

// Builds factories that log each build; log is captured by reference, so it must outlive the
// scope. The preference writer and external links are built without logging.
AppScope::Factories fakeFactories(QStringList &log, std::shared_ptr<ClosingClient> client) {
    AppScope::Factories factories;
    factories.identitySource = [&log](AppScope &) {
        log.append(QStringLiteral("identity"));
        return std::make_shared<FakeIdentitySource>();
    };
    factories.runtimeSession = [&log, client](AppScope &scope) {
        log.append(QStringLiteral("session"));
        // The session is built over the shared closing client and the scope's own clock.
        return std::make_shared<RuntimeSession>(client, scope.clock());
    };
    factories.preferenceWriter = [](AppScope &) { return std::make_shared<FakePreferenceWriter>(); };
    factories.externalLinks = [](AppScope &) { return std::make_shared<FakeExternalLinks>(); };
    factories.installedVersion = []() -> QCoro::Task<ClientVersion> { co_return ClientVersion{"1.0.0", 1, 0, 0}; };
    return factories;
}

} // namespace

class AppScopeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buildsOnFirstReadAndDisposesInOrder() {
        FakeClock clock;
        QStringList log;
        auto client = std::make_shared<ClosingClient>();
        client->log = &log;
        AppScope scope(fakeFactories(log, client), clock);
        // Construction builds nothing; each object appears on its first read.
        QVERIFY(log.isEmpty());

        AppController &controller = scope.controller();
        // Set after the controller exists so that close() can check on it.
        client->controller = scope.sharedController();
        QCOMPARE(&scope.controller(), &controller);
        QCOMPARE(&scope.store(), &controller.store());
        // Built once, the session before the controller that reads it.
        QCOMPARE(log, QStringList({"session", "identity"}));
        QVERIFY(!scope.televisionMode());

        runTask(scope.dispose());
        QCOMPARE(log.last(), QStringLiteral("runtime closed, controller disposed"));
        QVERIFY(!controller.isMounted());
        QVERIFY(scope.isDisposed());
        // Once the scope is disposed, reading the controller throws StateError.
        QVERIFY_THROWS_EXCEPTION(StateError, scope.controller());
        // Its start-up, still queued, finds the controller disposed.
        settle();
        // The phase is still the initial metadata value, because the queued start-up made no
        // progress.
        QCOMPARE(controller.state().startupPhase(), StartupPhase::metadata);
    }

    void replacedObjectsAreUsedAsGiven() {
        FakeClock clock;
        QStringList log;
        auto client = std::make_shared<ClosingClient>();
        client->log = &log;
        AppScope::Factories factories = fakeFactories(log, client);
        auto link = std::make_shared<ScriptedRuntimeLink>();
        // Replacing the runtime link means the session factory never runs, as the final log check
        // confirms.
        factories.runtimeLink = [link](AppScope &) { return link; };
        int lookups = 0;
        // Counts calls so the test can see that the replaced lookup answered.
        factories.lanAddressLookup = [&lookups]() -> QCoro::Task<QStringList> {
            ++lookups;
            co_return QStringList{QStringLiteral("192.168.1.20")};
        };
        factories.televisionMode = true;
        AppScope scope(factories, clock);

        QCOMPARE(&scope.runtimeLink(), link.get());
        QCOMPARE(runTask(scope.lanAddressLookup()()), QStringList({"192.168.1.20"}));
        QCOMPARE(lookups, 1);
        QVERIFY(scope.televisionMode());

        AppController &controller = scope.controller();
        settle();
        // The controller talks to the replaced link; no session was ever built.
        QCOMPARE(link->calls, QStringList({"setCaptureMode:system_proxy", "initialize"}));
        // Start-up completes through the scripted link alone.
        QCOMPARE(controller.state().startupPhase(), StartupPhase::ready);
        QVERIFY(!log.contains(QStringLiteral("session")));
        runTask(scope.dispose());
        QVERIFY(!controller.isMounted());
    }
};

QTEST_GUILESS_MAIN(AppScopeTest)
#include "tst_app_scope.moc"
