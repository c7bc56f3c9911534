// What the launcher checks before it runs the runtime as root, and what it passes on.

#include "platform/elevation_policy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace brimlo::runtime_service;

// Checks two rules of the elevation policy: whether the runtime at a path may run as root, judged
// by owner and mode of the file, its folder and the folder above, and which variables
// serviceEnvironment passes on, with and without elevation.
class NativeElevationPolicyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyARootOwnedClosedRuntimeRunsElevated_data();
    void onlyARootOwnedClosedRuntimeRunsElevated();
    void elevationSwitchesAreNotPassedOn_data();
    void elevationSwitchesAreNotPassedOn();
};

// Each row gives owner and mode for the runtime file, its folder and the folder above; the group
// is always set to 0 by the test body.
void NativeElevationPolicyTest::onlyARootOwnedClosedRuntimeRunsElevated_data() {
    QTest::addColumn<uint>("fileOwner");
    QTest::addColumn<uint>("fileMode");
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<uint>("folderMode");
    QTest::addColumn<uint>("aboveOwner"); // the folder above the runtime's folder
    QTest::addColumn<uint>("aboveMode");
    QTest::addColumn<bool>("safe");
    // Stands for a uid other than root.
    constexpr uint nobody = 65534;
    QTest::newRow("root's, closed") << 0u << 0755u << 0u << 0755u << 0u << 0755u << true;
    QTest::newRow("another user's file") << nobody << 0755u << 0u << 0755u << 0u << 0755u << false;
    QTest::newRow("file writable by its group") << 0u << 0775u << 0u << 0755u << 0u << 0755u << false;
    QTest::newRow("file writable by anyone") << 0u << 0757u << 0u << 0755u << 0u << 0755u << false;
    QTest::newRow("another user's folder") << 0u << 0755u << nobody << 0755u << 0u << 0755u << false;
    QTest::newRow("folder writable by anyone") << 0u << 0755u << 0u << 0777u << 0u << 0755u << false;
    // A sticky, world-writable folder holding the runtime is refused, while the same bits one
    // level higher are accepted.
    QTest::newRow("sticky folder of its own") << 0u << 0755u << 0u << 01777u << 0u << 0755u << false;
    QTest::newRow("another user's folder above") << 0u << 0755u << 0u << 0755u << nobody << 0755u << false;
    QTest::newRow("folder above writable by anyone") << 0u << 0755u << 0u << 0755u << 0u << 0777u << false;
    QTest::newRow("sticky folder above, like /tmp") << 0u << 0755u << 0u << 0755u << 0u << 01777u << true;
}

void NativeElevationPolicyTest::onlyARootOwnedClosedRuntimeRunsElevated() {
    QFETCH(uint, fileOwner);
    QFETCH(uint, fileMode);
    QFETCH(uint, folderOwner);
    QFETCH(uint, folderMode);
    QFETCH(uint, aboveOwner);
    QFETCH(uint, aboveMode);
    QFETCH(bool, safe);
    // chown to root or to another user needs root. Where CI is "true" the case fails instead of
    // being skipped, so it cannot be dropped silently.
    if (::geteuid() != 0) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("giving files to root or another user needs root");
        QSKIP("giving files to root or another user needs root");
    }

    // The temporary folder plays the folder above; nothing higher up is changed.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkdir(folder));
    const QString runtime = folder + QStringLiteral("/brimlo-runtime");
    QFile file(runtime);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Owners are set before modes, and every group is set to 0.
    QCOMPARE(::chown(QFile::encodeName(runtime).constData(), fileOwner, 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), fileMode), 0);
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), folderOwner, 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), folderMode), 0);
    QCOMPARE(::chown(QFile::encodeName(root.path()).constData(), aboveOwner, 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), aboveMode), 0);

    QCOMPARE(isSafeToRunElevated(runtime), safe);
    // A link leads to the file it names, and is judged by that.
    const QString link = root.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(runtime, link));
    QCOMPARE(isSafeToRunElevated(link), safe);
}

void NativeElevationPolicyTest::elevationSwitchesAreNotPassedOn_data() {
    QTest::addColumn<bool>("elevated");
    QTest::newRow("service with the launcher's rights") << false;
    QTest::newRow("elevated service") << true;
}

void NativeElevationPolicyTest::elevationSwitchesAreNotPassedOn() {
    QFETCH(bool, elevated);
    // Set just before serviceEnvironment and unset right after, so later tests never see them;
    // BRIMLO_TEST_UNRELATED shows that other variables pass through unchanged.
    qputenv("BRIMLO_RUNTIME_ELEVATION", "skip");
    qputenv("BRIMLO_RUNTIME_PROFILE", "/tmp/profile.json");
    qputenv("BRIMLO_RUNTIME_PROXY_PORTS", "0,0");
    qputenv("BRIMLO_TEST_UNRELATED", "kept");
    const QProcessEnvironment environment = serviceEnvironment(elevated);
    qunsetenv("BRIMLO_RUNTIME_ELEVATION");
    qunsetenv("BRIMLO_RUNTIME_PROFILE");
    qunsetenv("BRIMLO_RUNTIME_PROXY_PORTS");
    qunsetenv("BRIMLO_TEST_UNRELATED");

    // The elevation switch is dropped in both rows.
    QVERIFY(!environment.contains(QStringLiteral("BRIMLO_RUNTIME_ELEVATION")));
    // A profile chosen by the user's environment must not steer a root process.
    QCOMPARE(environment.contains(QStringLiteral("BRIMLO_RUNTIME_PROFILE")), !elevated);
    // Like the profile, the proxy ports are kept only for a service with the launcher's own
    // rights.
    QCOMPARE(environment.contains(QStringLiteral("BRIMLO_RUNTIME_PROXY_PORTS")), !elevated);
    QCOMPARE(environment.value(QStringLiteral("BRIMLO_TEST_UNRELATED")), QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(NativeElevationPolicyTest)
#include "tst_native_elevation_policy.moc"
