// Replacing a file must never leave a partly written target, whether a step fails or the
// process dies at that step.

#include "platform/atomic_file.h"
#include "support/file_bytes.h"
#include "support/step_fault_file_system.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brimlo;
using brimlo::testing::StepFaultFileSystem;
using brimlo::testing::leftovers;
using brimlo::testing::readAll;
using brimlo::testing::writePlain;

namespace {

// The two contents differ, so every check can tell whether the target holds the old or the new
// bytes.
const QByteArray newContent = QByteArray("{\"theme_mode\":\"dark\",\"capture_mode\":\"tun\",\"preferences\":null}");
const QByteArray oldContent = QByteArray("{\"theme_mode\":\"light\",\"capture_mode\":\"system_proxy\",\"preferences\":null}");

// A fault-free run counts the steps writeFileAtomically takes, so the data rows follow any change
// in that count.
int countWriteSteps() {
    QTemporaryDir dir;
    StepFaultFileSystem fileSystem;
    writeFileAtomically(fileSystem, dir.filePath(QStringLiteral("target")), newContent);
    return fileSystem.stepCount();
}

} // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The data goes out in two writes, then is flushed and synced before close. The rename comes
    // last, so the target is only ever replaced by a complete file.
    void writesThroughTemporaryFileOfThisProcess() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("settings.json"));
        StepFaultFileSystem fileSystem;
        writeFileAtomically(fileSystem, target, newContent);
        QCOMPARE(readAll(target), newContent);
        QCOMPARE(fileSystem.steps(),
                 QStringList({"createFile", "write first half", "write second half", "flush", "sync", "close",
                              "replaceFile"}));
        QVERIFY(leftovers(dir.path()).isEmpty());
        // The temporary path is the target plus the writer's process id: settings.json.4711.tmp
        // for process 4711.
        QCOMPARE(temporaryPathFor(target, 4711), target + QStringLiteral(".4711.tmp"));
    }

    // Two rows per step: one where an old target must survive, one where no target may appear.
    void failingStepKeepsTargetAndRemovesTemporaryFile_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("targetExisted");
        const int steps = countWriteSteps();
        QVERIFY(steps > 0);
        for (int step = 0; step < steps; ++step) {
            QTest::addRow("step %d, old file", step) << step << true;
            QTest::addRow("step %d, no file", step) << step << false;
        }
    }

    void failingStepKeepsTargetAndRemovesTemporaryFile() {
        QFETCH(int, step);
        QFETCH(bool, targetExisted);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("settings.json"));
        if (targetExisted)
            writePlain(target, oldContent);
        StepFaultFileSystem fileSystem;
        fileSystem.failAt(step);
        // The fault makes the chosen step throw FileSystemError, and that error must reach the
        // caller.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, writeFileAtomically(fileSystem, target, newContent));
        QCOMPARE(QFile::exists(target), targetExisted);
        if (targetExisted)
            QCOMPARE(readAll(target), oldContent);
        // The temporary file must be gone as well, even when the fault struck after it was
        // created.
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    // Same rows as the failure test, so a crash is tried at every step too.
    void crashAtAnyStepLeavesOldOrNewContent_data() {
        failingStepKeepsTargetAndRemovesTemporaryFile_data();
    }

    void crashAtAnyStepLeavesOldOrNewContent() {
        QFETCH(int, step);
        QFETCH(bool, targetExisted);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("device.key"));
        if (targetExisted)
            writePlain(target, oldContent);

        // A real child process is forked so the crash fault can end it in the middle of a write,
        // leaving what a dying process would.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            StepFaultFileSystem fileSystem;
            fileSystem.failAt(step, StepFaultFileSystem::Fault::crash);
            try {
                writeFileAtomically(fileSystem, target, newContent);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(3); // the crash step was never reached
        }
        // The parent requires exit status 0. The child's own exits are 2 after an exception and 3
        // when the write ends, so only the crash fault's exit passes.
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        // Every crash happens before the rename, so the target is exactly what it was.
        QCOMPARE(QFile::exists(target), targetExisted);
        if (targetExisted)
            QCOMPARE(readAll(target), oldContent);
        // What a crash leaves is only the dead process's own temporary file.
        for (const QString &name : leftovers(dir.path()))
            QCOMPARE(dir.filePath(name), temporaryPathFor(target, child));
    }

    // The child ends with _exit, which runs no destructors and no exit handlers, so only what the
    // write itself did is on disk.
    void crashRightAfterRenameLeavesNewContent() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("device.key"));
        writePlain(target, oldContent);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            StepFaultFileSystem fileSystem;
            writeFileAtomically(fileSystem, target, newContent);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(readAll(target), newContent);
        QCOMPARE(leftovers(dir.path()), QStringList());
    }

    // The second lock is refused while the first is held, even within one process. Leaving the
    // scope releases the first lock, and the lock file stays empty.
    void exclusiveLockRefusesSecondHolderUntilReleased() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("device.key.lock"));
        FileSystem &fileSystem = realFileSystem();
        {
            const auto first = fileSystem.lockExclusive(path);
            QVERIFY_THROWS_EXCEPTION(FileSystemError, fileSystem.lockExclusive(path));
        }
        const auto again = fileSystem.lockExclusive(path);
        QVERIFY(again != nullptr);
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    // What another local user, or a crash, can leave at our paths must neither redirect a write
    // nor block a read.
    void plantedLinkAtTemporaryPathIsNotWrittenThrough() {
        // A link planted at this process's temporary path points to another file. The write must
        // not go through it: the victim keeps its bytes, the target becomes a regular file, and
        // ownerOnly leaves no group read or other read or write.
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("settings.json"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        writePlain(victim, oldContent);
        const QString temporary = temporaryPathFor(target, QCoreApplication::applicationPid());
        QVERIFY(QFile::link(victim, temporary));
        writeFileAtomically(realFileSystem(), target, newContent, FileAccess::ownerOnly);
        QCOMPARE(readAll(victim), oldContent);
        QCOMPARE(readAll(target), newContent);
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(QFile::permissions(target) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    void readRefusesAnythingButARegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("link to a regular file") << QStringLiteral("link");
        QTest::newRow("device") << QStringLiteral("device");
    }

    void readRefusesAnythingButARegularFile() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        // A link to a regular file is refused like the rest: reads do not follow links. The device
        // case is reached through a link to /dev/zero.
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("link")) {
            writePlain(dir.filePath(QStringLiteral("real")), newContent);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), path));
        } else {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        }
        try {
            realFileSystem().readFile(path, 1024); // a FIFO without a writer would block here for ever
            QFAIL("a non-regular file was read");
        } catch (const FileSystemError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("not a regular file")), qPrintable(error.message()));
        }
        // The size query refuses the same kinds of file as the read.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, realFileSystem().fileSize(path));
    }

    // A fresh nested directory is created 0700, and an existing 0755 directory is tightened to
    // 0700.
    void dataDirectoryIsOwnerOnly() {
        QTemporaryDir dir;
        const QString fresh = dir.filePath(QStringLiteral("a/b/brimlo"));
        realFileSystem().createDirectories(fresh);
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        realFileSystem().createDirectories(shared);
        for (const QString &path : {fresh, shared}) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
        }
    }

    // Only temporary files of this target are swept, and only those whose process no longer runs
    // or is this one. The parent's file stays because the parent runs, and device.key.12.tmp
    // belongs to another target.
    void staleTemporaryFilesOfDeadWritersAreSwept() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("settings.json"));
        // A child that has exited gives a process id that certainly runs no more.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        const QString dead = temporaryPathFor(target, child);
        const QString own = temporaryPathFor(target, QCoreApplication::applicationPid());
        const QString live = temporaryPathFor(target, ::getppid());
        const QString other = dir.filePath(QStringLiteral("device.key.12.tmp"));
        for (const QString &path : {dead, own, live, other, target})
            writePlain(path, oldContent);
        removeStaleTemporaryFiles(realFileSystem(), target);
        QVERIFY(!QFile::exists(dead));
        QVERIFY(!QFile::exists(own));
        QVERIFY(QFile::exists(live));
        QVERIFY(QFile::exists(other));
        QCOMPARE(readAll(target), oldContent);
    }

    // The message must name the path that failed, so a failure in the field can be traced.
    void failedCallsReportPathAndReason() {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        writePlain(blocker, "x");
        try {
            realFileSystem().createDirectories(blocker + QStringLiteral("/sub"));
            QFAIL("a directory below a file was created");
        } catch (const FileSystemError &error) {
            QVERIFY2(error.message().contains(blocker), qPrintable(error.message()));
        }
        // A directory standing where the file goes makes the rename fail.
        const QString target = dir.filePath(QStringLiteral("settings.json"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, writeFileAtomically(realFileSystem(), target, newContent));
        // Even when the final rename fails, the temporary file is removed.
        QCOMPARE(leftovers(dir.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "tst_atomic_file.moc"
