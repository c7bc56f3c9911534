// The device key file: created once, read on every call, guarded by an exclusive lock, never
// half-written.

#include "common/failures.h"
#include "local/device_key_store.h"
#include "unit/local/fixed_random.h"
#include "support/file_bytes.h"
#include "support/step_fault_file_system.h"
#include "support/async_test.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brimlo;
using brimlo::testing::FixedRandom;
using brimlo::testing::StepFaultFileSystem;
using brimlo::testing::readAll;
using brimlo::testing::writePlain;
using brimlo::testing::runTask;

namespace {

// The pattern is 32 bytes: two high bytes followed by 0 to 29. That is the size the store accepts,
// since 31 and 33 bytes are refused.
QByteArray keyPattern() {
    QByteArray bytes("\xfb\xff", 2);
    for (char i = 0; i < 30; ++i)
        bytes.append(i);
    return bytes;
}

// This is the base64url text of keyPattern without padding. Its '-' and '_' show the URL-safe
// alphabet.
const QString expectedKeyText = QStringLiteral("-_8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0");

QString failureOf(DeviceKeyStore &store, const QString &directory) {
    try {
        runTask(store.readDeviceKey(directory));
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QStringLiteral("no failure");
}

// Whether an unrelated open of the lock file can take the lock right now.
bool lockIsFree(const QString &lockPath) {
    // The file is opened without O_CREAT, so a missing lock file counts as not free. flock locks
    // belong to the open file description, so this separate open conflicts with a lock the store
    // still holds, even within this process.
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    // LOCK_NB makes a held lock fail at once instead of blocking the test. Closing the descriptor
    // drops any lock it just took.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

} // namespace

class DeviceKeyStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstReadCreatesKeyLaterReadsKeepIt() {
        QTemporaryDir root;
        // The directory is two levels deep and does not exist, so the first read must create both
        // levels.
        const QString directory = root.filePath("nested/data");
        FixedRandom random(keyPattern());
        DeviceKeyStore store(realFileSystem(), random, linuxPlatform());

        QCOMPARE(runTask(store.readDeviceKey(directory)), expectedKeyText);
        const QString keyPath = directory + "/device.key";
        // The file holds the raw 32 bytes, not the text form.
        QCOMPARE(readAll(keyPath), keyPattern());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        QVERIFY(QFileInfo::exists(keyPath + ".lock"));
        QCOMPARE(QFileInfo(keyPath + ".lock").size(), 0);

        QCOMPARE(runTask(store.readDeviceKey(directory)), expectedKeyText);
        // The second read found the existing file and did not draw new random bytes.
        QCOMPARE(random.calls, 1);
        // Only the key and its lock remain. Any temporary file used while creating the key has
        // been removed.
        QCOMPARE(QDir(directory).entryList(QDir::Files), QStringList({"device.key", "device.key.lock"}));
        QVERIFY(lockIsFree(keyPath + ".lock"));
    }

    void systemRandomKeyIsUrlSafeText() {
        QTemporaryDir root;
        DeviceKeyStore store(realFileSystem(), systemRandom(), linuxPlatform());
        const QString text = runTask(store.readDeviceKey(root.path()));
        QCOMPARE(text.size(), 43);
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(text).hasMatch());
        QCOMPARE(QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding),
                 readAll(root.filePath("device.key")));
    }

    void wrongSizedKeyIsRefusedAndKept_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("31 bytes") << 31;
        QTest::newRow("33 bytes") << 33;
    }

    void wrongSizedKeyIsRefusedAndKept() {
        QFETCH(int, size);
        QTemporaryDir root;
        const QByteArray content(size, 'k');
        writePlain(root.filePath("device.key"), content);
        FixedRandom random(keyPattern());
        DeviceKeyStore store(realFileSystem(), random, linuxPlatform());
        // The second attempt shows that a refused key is neither replaced nor remembered between
        // calls.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                runTask(store.readDeviceKey(root.path()));
                QFAIL("accepted");
            } catch (const DeviceKeyError &error) {
                QCOMPARE(error.message(), QStringLiteral("本地设备密钥无效"));
            }
        }
        QCOMPARE(readAll(root.filePath("device.key")), content);
        // A refused key is never regenerated, even though the random source could supply one.
        QCOMPARE(random.calls, 0);
        // The lock is released on the error path too.
        QVERIFY(lockIsFree(root.filePath("device.key.lock")));
    }

    void lockHeldByAnotherProcessFails() {
        QTemporaryDir root;
        FixedRandom random(keyPattern());
        DeviceKeyStore store(realFileSystem(), random, linuxPlatform());
        QCOMPARE(runTask(store.readDeviceKey(root.path())), expectedKeyText);

        QProcess holder;
        // --no-fork: the holder is this one process, so killing it releases the lock.
        holder.start("flock", {"--no-fork", root.filePath("device.key.lock"), "sh", "-c", "echo locked; exec sleep 60"});
        // "locked" is printed only after flock holds the lock, so reading it puts the store's
        // attempt after the lock is taken.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAll(), QByteArray("locked\n"));

        const QString message = failureOf(store, root.path());
        QVERIFY2(message.startsWith(QStringLiteral("无法读写本地设备密钥：")), qPrintable(message));
        // The message names the lock file that could not be taken.
        QVERIFY2(message.contains(root.filePath("device.key.lock")), qPrintable(message));
        QCOMPARE(readAll(root.filePath("device.key")), keyPattern());

        holder.kill();
        holder.waitForFinished();
        // Killing the holder frees the lock, and the unchanged key reads back as before.
        QCOMPARE(runTask(store.readDeviceKey(root.path())), expectedKeyText);
    }

    void fileSystemErrorsBecomeKeyErrors() {
        QTemporaryDir root;
        // A directory at the key's path makes reading the key fail.
        QVERIFY(QDir().mkpath(root.filePath("device.key")));
        DeviceKeyStore store(realFileSystem(), systemRandom(), linuxPlatform());
        const QString message = failureOf(store, root.path());
        QVERIFY2(message.startsWith(QStringLiteral("无法读写本地设备密钥：")), qPrintable(message));
        QVERIFY(lockIsFree(root.filePath("device.key.lock")));

        // A FIFO at the key's path is refused at once instead of blocking start-up.
        QTemporaryDir fifoRoot;
        QCOMPARE(::mkfifo(QFile::encodeName(fifoRoot.filePath("device.key")).constData(), 0600), 0);
        DeviceKeyStore fifo(realFileSystem(), systemRandom(), linuxPlatform());
        QVERIFY(failureOf(fifo, fifoRoot.path()).startsWith(QStringLiteral("无法读写本地设备密钥：")));

        DeviceKeyStore blocked(realFileSystem(), systemRandom(), linuxPlatform());
        writePlain(root.filePath("file"), "x");
        // The parent path is a regular file, so the data directory cannot be created beneath it.
        QVERIFY(failureOf(blocked, root.filePath("file/data")).startsWith(QStringLiteral("无法读写本地设备密钥：")));
    }

    void directoryIsFixedByFirstCall() {
        QTemporaryDir root;
        DeviceKeyStore store(realFileSystem(), systemRandom(), linuxPlatform());
        // An empty directory is refused before any directory has been fixed.
        QCOMPARE(failureOf(store, QString()), QStringLiteral("本地设备密钥目录尚未初始化"));
        runTask(store.readDeviceKey(root.filePath("a")));
        // The first call that succeeds fixes the directory. Another directory is refused without
        // being created, and keyPath keeps reporting the first one.
        QCOMPARE(failureOf(store, root.filePath("b")), QStringLiteral("本地设备密钥目录在进程运行期间发生变化"));
        QVERIFY(!QFileInfo::exists(root.filePath("b")));
        QCOMPARE(store.keyPath(), std::optional<QString>(root.filePath("a/device.key")));
    }

    void windowsJoinsWithBackslash() {
        QTemporaryDir root;
        const QString directory = root.filePath("data");
        DeviceKeyStore store(realFileSystem(), systemRandom(), windowsPlatform());
        runTask(store.readDeviceKey(directory));
        // The separator follows the platform object, not the host, so windowsPlatform gives a
        // backslash even here.
        QCOMPARE(store.keyPath(), std::optional<QString>(directory + "\\device.key"));
    }

    void failedCreationLeavesNoKey_data() {
        QTest::addColumn<int>("step");
        // A clean creation through a counting file system lists every file-system step. Each step
        // becomes one row named by its index and step name, so the rows follow whatever steps
        // creation actually takes.
        QTemporaryDir root;
        StepFaultFileSystem counter;
        DeviceKeyStore store(counter, systemRandom(), linuxPlatform());
        runTask(store.readDeviceKey(root.path()));
        for (int step = 0; step < counter.stepCount(); ++step)
            QTest::addRow("%s", qPrintable(QString::number(step) + " " + counter.steps().at(step))) << step;
    }

    void failedCreationLeavesNoKey() {
        QFETCH(int, step);
        QTemporaryDir root;
        StepFaultFileSystem fileSystem;
        fileSystem.failAt(step);
        FixedRandom random(keyPattern());
        DeviceKeyStore store(fileSystem, random, linuxPlatform());
        // The injected failure is reported inside the key error message.
        QVERIFY(failureOf(store, root.path()).startsWith(QStringLiteral("无法读写本地设备密钥：injected failure")));
        QVERIFY(!QFileInfo::exists(root.filePath("device.key")));
        QCOMPARE(QDir(root.path()).entryList({"*.tmp"}, QDir::Files), QStringList());
        if (QFileInfo::exists(root.filePath("device.key.lock")))
            QVERIFY(lockIsFree(root.filePath("device.key.lock")));
        // The same store succeeds on the next call, so a failed creation leaves nothing that
        // blocks a retry.
        QCOMPARE(runTask(store.readDeviceKey(root.path())), expectedKeyText);
    }

    // This reuses the rows of failedCreationLeavesNoKey, one row per creation step.
    void crashDuringCreationNeverLeavesPartialKey_data() { failedCreationLeavesNoKey_data(); }

    void crashDuringCreationNeverLeavesPartialKey() {
        QFETCH(int, step);
        QTemporaryDir root;
        // The crash runs in a child process so that it ends only that process, and any lock it
        // holds goes with it.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            StepFaultFileSystem fileSystem;
            // The parent accepts only exit status 0, so the injected crash must end the child
            // before it reaches _exit(3). _exit also skips destructors and atexit handlers in the
            // forked copy.
            fileSystem.failAt(step, StepFaultFileSystem::Fault::crash);
            FixedRandom random(keyPattern());
            DeviceKeyStore store(fileSystem, random, linuxPlatform());
            try {
                runTask(store.readDeviceKey(root.path()));
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        // The dead process's lock went with it; the key is absent or whole.
        QVERIFY(!QFileInfo::exists(root.filePath("device.key")));
        // A 1-byte pattern repeats to any length. One call and 43 characters show that a new
        // 32-byte key was created, and that the dead child's lock did not block it.
        FixedRandom random(QByteArray(1, 'z'));
        DeviceKeyStore store(realFileSystem(), random, linuxPlatform());
        const QString text = runTask(store.readDeviceKey(root.path()));
        QCOMPARE(text.size(), 43);
        QCOMPARE(random.calls, 1);
    }
};

QTEST_GUILESS_MAIN(DeviceKeyStoreTest)
#include "tst_device_key_store.moc"
