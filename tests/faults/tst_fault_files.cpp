// The client's files when things go wrong underneath: a key lock held by another process, a
// write that fails half-way, the client killed in the middle of a write. The user is shown the
// issue for it, and settings.json and device.key are always whole: the old or the new bytes.

#include "copy/operation_issues.h"
#include "issue_summary.h"
#include "local/device_key_store.h"
#include "local/settings_store.h"
#include "platform/platform_name.h"
#include "support/async_test.h"
#include "support/file_bytes.h"
#include "support/step_fault_file_system.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace brimlo;
using namespace brimlo::testing;

namespace {

// Differs from darkSettings only in theme_mode. The kill test accepts exactly these two byte
// strings, so a light or dark write must produce them byte for byte.
const QByteArray oldSettings = R"({"theme_mode":"light","capture_mode":"system_proxy","preferences":null})";
const QByteArray darkSettings = R"({"theme_mode":"dark","capture_mode":"system_proxy","preferences":null})";

// Returns the preferences the open reads. Callers that only need the store opened discard them.
LocalPreferences openIn(SettingsStore &store, const QString &directory) {
    return runTask(store.openSettings(directory, true, CaptureMode::systemProxy));
}

// Runs the task to its end and returns whatever it threw, or null if it finished. The task's value
// is discarded.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> &&task) {
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The number of the first step with this name that run takes on a fresh directory.
int firstStepNamed(const std::function<void(StepFaultFileSystem &, const QString &)> &run, const QString &name) {
    // A dry run on a separate scratch directory. The real run must take the same steps in the same
    // order for the returned number to land on the named step there; indexOf gives -1 when no step
    // has the name.
    QTemporaryDir scratch;
    StepFaultFileSystem counter;
    run(counter, scratch.path());
    return int(counter.steps().indexOf(name));
}

// Runs body in a child process and kills it with SIGKILL after waitMs, wherever it is.
void killMidway(const std::function<void()> &body, int waitMs) {
    // The child runs body and leaves through _exit, so it runs no atexit handlers or static
    // destructors on the way out.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        body();
        ::_exit(0);
    }
    // SIGKILL cannot be caught, so the child stops with no cleanup, leaving its files exactly as
    // they were at that moment.
    QTest::qSleep(waitMs);
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child before returning means every file check after killMidway sees a directory
    // no process is still writing.
    QCOMPARE(::waitpid(child, &status, 0), child);
}

} // namespace

class FaultFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first store creates device.key. Its bytes are read back to prove the locked read that
    // follows leaves them untouched.
    void deviceKeyLockedByAnotherProcess() {
        QTemporaryDir root;
        DeviceKeyStore first(realFileSystem(), systemRandom(), linuxPlatform());
        runTask(first.readDeviceKey(root.path()));
        const QByteArray key = readAll(root.filePath("device.key"));

        QProcess holder;
        // flock prints "locked" only once it holds the lock, so waiting for that output guarantees
        // the lock is held before the second store tries to read.
        holder.start("flock", {"--no-fork", root.filePath("device.key.lock"), "sh", "-c", "echo locked; exec sleep 60"});
        QVERIFY(holder.waitForReadyRead(10000));
        DeviceKeyStore second(realFileSystem(), systemRandom(), linuxPlatform());
        const std::exception_ptr failure = failureOf(second.readDeviceKey(root.path()));
        QVERIFY(failure);
        QCOMPARE(issueSummary(startupStepIssue(failure)), QStringLiteral("environment/identity_read"));
        QCOMPARE(readAll(root.filePath("device.key")), key);
        // Kills the holder and waits for it, releasing the lock before the temporary directory is
        // removed.
        holder.kill();
        holder.waitForFinished();
    }

    void writeFailingHalfWay_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("settings") << "settings.json";
        QTest::newRow("device key") << "device.key";
    }

    void writeFailingHalfWay() {
        QFETCH(QString, file);
        QTemporaryDir root;
        StepFaultFileSystem fileSystem;
        std::exception_ptr failure;
        if (file == QLatin1String("settings.json")) {
            const auto storeDark = [](StepFaultFileSystem &files, const QString &directory) {
                SettingsStore store(files, linuxPlatform());
                openIn(store, directory);
                runTask(store.storeThemeMode(ThemeMode::dark));
            };
            writePlain(root.filePath(file), oldSettings);
            // Fails the real store at the same step the dry run reached when writing its second
            // half. The store first opens the existing light file, which writes nothing.
            fileSystem.failAt(firstStepNamed(storeDark, QStringLiteral("write second half")));
            SettingsStore store(fileSystem, linuxPlatform());
            openIn(store, root.path());
            failure = failureOf(store.storeThemeMode(ThemeMode::dark));
            QVERIFY(failure);
            // The stage part is empty, so a preferences-change failure is expected to read exactly
            // "service/".
            QCOMPARE(issueSummary(operationFailureIssue(failure, FailedOperationKind::preferencesChange)),
                     QStringLiteral("service/"));
            QCOMPARE(readAll(root.filePath(file)), oldSettings);
        } else {
            const auto createKey = [](StepFaultFileSystem &files, const QString &directory) {
                DeviceKeyStore store(files, systemRandom(), linuxPlatform());
                runTask(store.readDeviceKey(directory));
            };
            fileSystem.failAt(firstStepNamed(createKey, QStringLiteral("write second half")));
            DeviceKeyStore store(fileSystem, systemRandom(), linuxPlatform());
            failure = failureOf(store.readDeviceKey(root.path()));
            QVERIFY(failure);
            QCOMPARE(issueSummary(startupStepIssue(failure)), QStringLiteral("environment/identity_read"));
            // With no earlier key, a failed creation must leave no device.key at all, rather than
            // a partial one.
            QVERIFY(!QFile::exists(root.filePath(file)));
        }
        // Confirms the fault hit the write step named above and that nothing ran after it.
        QCOMPARE(fileSystem.steps().last(), QStringLiteral("write second half"));
        QCOMPARE(leftovers(root.path()), QStringList());
    }

    // The client killed at an arbitrary moment of a run of settings writes: whatever the moment,
    // the file holds one whole version, and the next start reads it and sweeps the leftovers.
    void clientKilledDuringSettingsWrites() {
        // The kill delay is 1 + round % 8, which cycles through 1 to 8 ms, so the 24 rounds land
        // at different points of the write loop.
        for (int round = 0; round < 24; ++round) {
            QTemporaryDir root;
            writePlain(root.filePath("settings.json"), oldSettings);
            killMidway(
                [&root] {
                    SettingsStore store(realFileSystem(), linuxPlatform());
                    openIn(store, root.path());
                    // Write 0 stores dark, write 1 light, and so on. Every complete write
                    // therefore leaves either darkSettings or oldSettings.
                    for (int write = 0;; ++write)
                        runTask(store.storeThemeMode(write % 2 ? ThemeMode::light : ThemeMode::dark));
                },
                1 + round % 8);
            const QByteArray onDisk = readAll(root.filePath("settings.json"));
            QVERIFY2(onDisk == oldSettings || onDisk == darkSettings, onDisk.constData());
            SettingsStore next(realFileSystem(), linuxPlatform());
            const LocalPreferences read = openIn(next, root.path());
            // The next open must read back whichever version is on disk, and must remove any
            // temporary files the kill left behind.
            QCOMPARE(read.themeMode, onDisk == darkSettings ? ThemeMode::dark : ThemeMode::light);
            QCOMPARE(leftovers(root.path()), QStringList());
        }
    }

    void clientKilledWhileCreatingTheKey() {
        // The delay round % 4 runs from 0 to 3 ms, so some kills land right after the fork, before
        // any file exists.
        for (int round = 0; round < 16; ++round) {
            QTemporaryDir root;
            killMidway(
                [&root] {
                    DeviceKeyStore store(realFileSystem(), systemRandom(), linuxPlatform());
                    runTask(store.readDeviceKey(root.path()));
                },
                round % 4);
            // The key file may be missing after a kill. If present, it must be at full length,
            // never partial.
            if (QFile::exists(root.filePath("device.key")))
                QCOMPARE(readAll(root.filePath("device.key")).size(), deviceKeyLength);
            DeviceKeyStore next(realFileSystem(), systemRandom(), linuxPlatform());
            // Whether the key is created now or read from the killed run's file, the value
            // returned has size 43.
            QCOMPARE(runTask(next.readDeviceKey(root.path())).size(), 43);
            QCOMPARE(readAll(root.filePath("device.key")).size(), deviceKeyLength);
            QCOMPARE(leftovers(root.path()), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(FaultFilesTest)
#include "tst_fault_files.moc"
