// The Linux host's answers: machine id as UUID text, XDG directories, DMI vendor.

#include "platform/linux/linux_shell_host.h"
#include "support/async_test.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace brimlo;
using brimlo::testing::runTask;

namespace {

// The path is returned even when the write fails, so a test then sees a missing file rather than
// an error here.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Only the environment lookup is replaced. A name not in the hash comes back as an empty QString,
// which the host treats like an unset variable, as the "unset" XDG row shows.
LinuxHostSources sourcesWith(QHash<QString, QString> variables) {
    LinuxHostSources sources;
    sources.environment = [variables](const char *name) { return variables.value(QString::fromLatin1(name)); };
    return sources;
}

} // namespace

class LinuxShellHostTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A 32-digit hex id has its trailing newline trimmed and is lower-cased, then split 8-4-4-4-12
    // with dashes. Text that is not 32 hex digits comes back unchanged instead of failing.
    void machineIdBecomesUuidText_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("systemd") << "4f1c0c6e8d2b4a7f9e3d5c1b2a0f9e8d\n" << "4f1c0c6e-8d2b-4a7f-9e3d-5c1b2a0f9e8d";
        QTest::newRow("upper case") << "4F1C0C6E8D2B4A7F9E3D5C1B2A0F9E8D" << "4f1c0c6e-8d2b-4a7f-9e3d-5c1b2a0f9e8d";
        QTest::newRow("too short") << "4f1c0c6e8d2b4a7f" << "4f1c0c6e8d2b4a7f";
        QTest::newRow("not hex") << "zz1c0c6e8d2b4a7f9e3d5c1b2a0f9e8d" << "zz1c0c6e8d2b4a7f9e3d5c1b2a0f9e8d";
    }

    void machineIdBecomesUuidText() {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        QCOMPARE(machineIdAsUuid(raw), expected);
    }

    // The first machine id file is missing, so the host moves on to the next readable one in the
    // list. XDG_DATA_HOME's trailing slash still yields a single slash before brimlo. With
    // XDG_CACHE_HOME unset, the cache falls back to HOME plus .cache/brimlo/runtime. The vendor's
    // newline is trimmed.
    void answersFromItsSources() {
        QTemporaryDir dir;
        LinuxHostSources sources = sourcesWith({{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/srv/data/"}});
        sources.machineIdFiles = {dir.filePath("missing"), writeFile(dir, "dbus-id", "0123456789abcdef0123456789abcdef\n")};
        sources.vendorFile = writeFile(dir, "sys_vendor", "LENOVO\n");
        LinuxShellHost host(sources);
        const QVariantMap answer = runTask(host.clientEnvironment());
        QCOMPARE(answer.value("machine_id"), QVariant("01234567-89ab-cdef-0123-456789abcdef"));
        QCOMPARE(answer.value("data_directory"), QVariant("/srv/data/brimlo"));
        QCOMPARE(answer.value("runtime_cache_directory"), QVariant("/home/ada/.cache/brimlo/runtime"));
        QCOMPARE(answer.value("device_manufacturer"), QVariant("LENOVO"));
    }

    // XDG values are used only when absolute; empty or relative ones fall back to
    // HOME/.local/share and HOME/.cache. brimlo is appended to both, and the cache adds runtime
    // below that.
    void directoriesFollowXdg_data() {
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("cacheHome");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("cache");
        QTest::newRow("unset") << "" << "" << "/home/ada/.local/share/brimlo" << "/home/ada/.cache/brimlo/runtime";
        QTest::newRow("set") << "/x/share" << "/x/cache" << "/x/share/brimlo" << "/x/cache/brimlo/runtime";
        QTest::newRow("relative ignored") << "share" << "cache" << "/home/ada/.local/share/brimlo"
                                          << "/home/ada/.cache/brimlo/runtime";
    }

    void directoriesFollowXdg() {
        QFETCH(QString, dataHome);
        QFETCH(QString, cacheHome);
        QFETCH(QString, data);
        QFETCH(QString, cache);
        LinuxShellHost host(
            sourcesWith({{"HOME", "/home/ada"}, {"XDG_DATA_HOME", dataHome}, {"XDG_CACHE_HOME", cacheHome}}));
        QCOMPARE(host.dataDirectory(), data);
        QCOMPARE(host.runtimeCacheDirectory(), cache);
    }

    // Unreadable machine id and vendor sources give empty texts rather than errors. The answer
    // then carries empty optional fields, which readClientEnvironment accepts.
    void unreadableSourcesGiveEmptyTexts() {
        QTemporaryDir dir;
        LinuxHostSources sources = sourcesWith({{"HOME", "/home/ada"}});
        sources.machineIdFiles = {dir.filePath("none")};
        sources.vendorFile = dir.filePath("none");
        LinuxShellHost host(sources);
        QCOMPARE(host.machineId(), QString());
        QCOMPARE(host.deviceManufacturer(), QString());
    }

    // A host with default sources and no attached window answers false for a brightness request
    // instead of throwing.
    void brightnessWithoutWindowFallsBack() {
        LinuxShellHost host;
        QCOMPARE(runTask(host.setWindowBrightness(true)), false);
    }
};

QTEST_GUILESS_MAIN(LinuxShellHostTest)
#include "tst_linux_shell_host.moc"
