// Loading the device identity: one shared load, hand-over of the seed once, and which
// failures become "客户端环境不可用".

#include "common/completion.h"
#include "common/failures.h"
#include "local/client_id.h"
#include "local/device_identity.h"
#include "support/async_test.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace brimlo;
using brimlo::testing::readAll;
using brimlo::testing::runTask;
using brimlo::testing::writePlain;

namespace {

// The fixture sends this id upper-cased and padded with spaces. The expected client id is derived
// from this lower-case form, so the loader's result has to match the normalized value.
const QString machineId = QStringLiteral("4c4c4544-0044-3010-8052-b4c04f4b4e32");

// Answers clientEnvironment once the test opens the gate; the answer can be changed per test.
class GatedShellChannel final : public ShellChannel {
public:
    // The call is counted before the gate is awaited, so a load that is still waiting already
    // shows in calls. When failing is set, the error is thrown only after the gate opens.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant) override {
        ++calls;
        if (holdAnswers)
            co_await gate;
        if (failing)
            throw PlatformChannelError(QStringLiteral("unavailable"), method);
        co_return QVariant(answer);
    }

    int calls = 0;
    bool holdAnswers = false;
    bool failing = false;
    // Completing the gate lets a held invokeMethod go on. Until then, a load started with
    // holdAnswers set stays suspended.
    Completion<void> gate;
    QVariantMap answer;
};

// Members are built in declaration order. Each of environment, settings, keys and loader takes
// references to members declared above it, so reordering them would hand over objects that are not
// yet built.
struct Fixture {
    explicit Fixture(const QTemporaryDir &root) {
        // The data and cache directories lie under a temporary root that does not exist yet.
        // Anything found there afterwards was created by the load.
        channel.answer = {{"machine_id", " " + machineId.toUpper() + " "},
                          {"data_directory", root.filePath("data")},
                          {"runtime_cache_directory", root.filePath("cache")},
                          {"device_manufacturer", "Acme"}};
    }

    GatedShellChannel channel;
    ClientEnvironmentLoader environment{channel, linuxPlatform()};
    SettingsStore settings{realFileSystem(), linuxPlatform()};
    // systemRandom gives a new seed whenever the key file has to be created again.
    // seedIsHandedOverOnce relies on that to tell a fresh key apart.
    DeviceKeyStore keys{realFileSystem(), systemRandom(), linuxPlatform()};
    DeviceIdentityLoader loader{environment, settings, keys, linuxPlatform()};
};

// This returns the message of any Failure the load throws, or a fixed text otherwise. A QCOMPARE
// on the result then shows which outcome happened.
QString failureOf(DeviceIdentityLoader &loader) {
    try {
        runTask(loader.loadDeviceIdentity());
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QStringLiteral("no failure");
}

} // namespace

class DeviceIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void assemblesIdentity() {
        QTemporaryDir root;
        // The settings are written before the Fixture is built, so the load reads them instead of
        // creating defaults.
        writePlain(root.filePath("data/settings.json"),
                   R"({"theme_mode":"dark","capture_mode":"tun","preferences":{"entry_node":"","host_slug":"",)"
                   R"("routing_mode":"smart","lan_sharing_enabled":false,"android_per_app_mode":"global",)"
                   R"("android_allowed_packages":[],"android_disallowed_packages":[]}})");
        Fixture fixture(root);
        const SharedDeviceIdentity identity = runTask(fixture.loader.loadDeviceIdentity());
        QCOMPARE(identity->platform(), "linux");
        QCOMPARE(identity->clientId(), deriveClientId("linux", machineId));
        // The seed is the base64url form of the raw bytes in device.key.
        QCOMPARE(QByteArray::fromBase64(identity->devicePrivateSeed().toLatin1(), QByteArray::Base64UrlEncoding),
                 readAll(root.filePath("data/device.key")));
        QCOMPARE(identity->runtimeCacheDirectory(), root.filePath("cache"));
        QCOMPARE(identity->captureMode(), CaptureMode::tun);
        QVERIFY(identity->preferences());
        QCOMPARE(identity->preferences()->routingMode, RoutingMode::smart);
    }

    void concurrentLoadsShareOneHostCall() {
        QTemporaryDir root;
        Fixture fixture(root);
        fixture.channel.holdAnswers = true;
        QCoro::Task<SharedDeviceIdentity> first = fixture.loader.loadDeviceIdentity();
        QCoro::Task<SharedDeviceIdentity> second = fixture.loader.loadDeviceIdentity();
        // QCoro tasks start eagerly and run up to their first suspension. The first task has
        // therefore reached the held channel call, and the second joined it instead of making a
        // call of its own.
        QCOMPARE(fixture.channel.calls, 1);
        // Nothing is written to disk before the environment answers, because the data directory
        // comes from that answer.
        QVERIFY(!QFileInfo::exists(root.filePath("data")));
        fixture.channel.gate.complete();
        const SharedDeviceIdentity a = runTask(std::move(first));
        const SharedDeviceIdentity b = runTask(std::move(second));
        QCOMPARE(a.get(), b.get());
        // After both loads finish, a third load returns the cached identity without asking the
        // host again.
        QCOMPARE(runTask(fixture.loader.loadDeviceIdentity()).get(), a.get());
        QCOMPARE(fixture.channel.calls, 1);
    }

    void seedIsHandedOverOnce() {
        QTemporaryDir root;
        Fixture fixture(root);
        const SharedDeviceIdentity identity = runTask(fixture.loader.loadDeviceIdentity());
        const QString seed = takeDevicePrivateSeed(*identity);
        // A 32-byte seed encodes to 43 unpadded base64url characters: 256 bits / 6 = 42.7, rounded
        // up.
        QCOMPARE(seed.size(), 43);
        QVERIFY(identity->devicePrivateSeed().isEmpty());
        try {
            takeDevicePrivateSeed(*identity);
            QFAIL("taken twice");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("设备私钥已经移交给隧道运行时"));
        }

        // Released: the next load reads the key file again; the environment stays cached.
        fixture.loader.releaseDeviceIdentity(identity);
        // With the key file gone, the next load must create a new key, which is how the test
        // proves the file was read again.
        QFile::remove(root.filePath("data/device.key"));
        const SharedDeviceIdentity fresh = runTask(fixture.loader.loadDeviceIdentity());
        QVERIFY(fresh.get() != identity.get());
        QCOMPARE(fresh->clientId(), identity->clientId());
        QVERIFY(fresh->devicePrivateSeed() != seed);
        // The channel count is still 1, so the environment answer was reused while the identity
        // was rebuilt.
        QCOMPARE(fixture.channel.calls, 1);
    }

    void releaseWithoutTakeEmptiesSeed() {
        QTemporaryDir root;
        Fixture fixture(root);
        const SharedDeviceIdentity identity = runTask(fixture.loader.loadDeviceIdentity());
        fixture.loader.releaseDeviceIdentity(identity);
        // Releasing an identity empties its seed even if it was never taken, so a later take
        // throws.
        QVERIFY_THROWS_EXCEPTION(StateError, takeDevicePrivateSeed(*identity));
        QVERIFY(runTask(fixture.loader.loadDeviceIdentity()).get() != identity.get());
    }

    void hostFailureIsRetriedNextTime() {
        QTemporaryDir root;
        Fixture fixture(root);
        fixture.channel.failing = true;
        QCOMPARE(failureOf(fixture.loader), QStringLiteral("客户端环境不可用"));
        // The failed host call stops the load before either store touches the data directory.
        QVERIFY(!QFileInfo::exists(root.filePath("data")));
        fixture.channel.failing = false;
        QVERIFY(runTask(fixture.loader.loadDeviceIdentity()));
        // A failed environment load is not cached: the next load calls the host again.
        QCOMPARE(fixture.channel.calls, 2);
    }

    void unusableMachineIdentifierIsEnvironmentError_data() {
        QTest::addColumn<QVariant>("machineId");
        QTest::newRow("missing") << QVariant();
        QTest::newRow("no hyphens") << QVariant("4c4c454400443010 8052b4c04f4b4e32");
        QTest::newRow("not text") << QVariant(12);
    }

    void unusableMachineIdentifierIsEnvironmentError() {
        QFETCH(QVariant, machineId);
        QTemporaryDir root;
        Fixture fixture(root);
        fixture.channel.answer.remove("machine_id");
        // An invalid QVariant marks the "missing" row, so for that row machine_id is left out of
        // the answer entirely.
        if (machineId.isValid())
            fixture.channel.answer.insert("machine_id", machineId);
        QCOMPARE(failureOf(fixture.loader), QStringLiteral("客户端环境不可用"));
        // Settings and key were opened before the identifier was checked, and stay as they are.
        QVERIFY(QFileInfo::exists(root.filePath("data/device.key")));
    }

    void storeFailuresPassUnchanged() {
        QTemporaryDir root;
        // A 31-byte key fails the store's size check. The error message reaches the caller as it
        // is, not as the environment message.
        writePlain(root.filePath("data/device.key"), QByteArray(31, 'k'));
        Fixture fixture(root);
        QCOMPARE(failureOf(fixture.loader), QStringLiteral("本地设备密钥无效"));
        QFile::remove(root.filePath("data/device.key"));
        // Once the bad file is removed, the same loader succeeds, so the failed load was not
        // cached.
        QVERIFY(runTask(fixture.loader.loadDeviceIdentity()));

        // A host that now names another data directory runs into both stores' fixed paths.
        Fixture moved(root);
        // This fixes the new settings store to another directory before the loader asks it for
        // root/data.
        runTask(moved.settings.openSettings(root.filePath("elsewhere"), true, CaptureMode::systemProxy));
        QCOMPARE(failureOf(moved.loader), QStringLiteral("客户端设置目录在进程运行期间发生变化"));
    }
};

QTEST_GUILESS_MAIN(DeviceIdentityTest)
#include "tst_device_identity.moc"
