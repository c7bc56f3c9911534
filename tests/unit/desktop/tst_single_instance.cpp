// One client per session: the private directory it uses, the owner's claim, and a second
// start that reaches the owner instead of starting another client.

#include "desktop/single_instance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace brimlo;

class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows give the runtime directory's mode, the mode of an existing brimlo directory, whether
    // the result must be that brimlo directory, and whether the call must refuse with an empty
    // string.
    void privateDirectoryIsRefusedWhenOthersCanReachIt_data() {
        QTest::addColumn<int>("runtimeMode");
        QTest::addColumn<int>("brimloMode"); // -1: not there yet
        QTest::addColumn<bool>("underRuntimeDir");
        QTest::addColumn<bool>("refused");
        QTest::newRow("fresh") << 0700 << -1 << true << false;
        QTest::newRow("existing private") << 0700 << 0700 << true << false;
        // Mode 0750 opens the existing directory to the group, so the result is empty instead of
        // that path.
        QTest::newRow("existing but open to the group") << 0700 << 0750 << true << true;
        // A runtime directory others can enter is not used at all.
        QTest::newRow("runtime directory open to all") << 0755 << -1 << false << false;
    }

    void privateDirectoryIsRefusedWhenOthersCanReachIt() {
        QFETCH(int, runtimeMode);
        QFETCH(int, brimloMode);
        QFETCH(bool, underRuntimeDir);
        QFETCH(bool, refused);
        QTemporaryDir runtime;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), mode_t(runtimeMode)) == 0);
        const QString own = runtime.filePath(QStringLiteral("brimlo"));
        if (brimloMode >= 0) {
            QVERIFY(QDir().mkdir(own));
            QVERIFY(::chmod(QFile::encodeName(own).constData(), mode_t(brimloMode)) == 0);
        }
        // An empty string means refused; any other result is a directory to use.
        const QString chosen = privateRuntimeDirectory(runtime.path());
        if (refused) {
            QCOMPARE(chosen, QString());
            return;
        }
        // The chosen directory is the brimlo one under the runtime path or, when that is not used,
        // another non-empty path; either way it must be mode 0700.
        QCOMPARE(chosen == own, underRuntimeDir);
        QVERIFY(!chosen.isEmpty());
        struct stat info {};
        // lstat judges the chosen path itself, so a symbolic link there would not be read through
        // to its target.
        QCOMPARE(::lstat(QFile::encodeName(chosen).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
    }

    void secondStartReachesTheOwner() {
        QTemporaryDir runtime;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
        const QString directory = privateRuntimeDirectory(runtime.path());
        // Both instances share one directory, which is how the second start finds the owner.
        SingleInstance owner(directory);
        QSignalSpy activations(&owner, &SingleInstance::activationRequested);
        QCOMPARE(owner.claim(), SingleInstance::Role::primary);

        SingleInstance second(directory);
        // The second claim over the same directory finds the owner and becomes secondary.
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        // The activation reaches the owner asynchronously, so the count is polled through the
        // event loop until it is one.
        QTRY_COMPARE(activations.size(), 1);
    }

    void ownerLeftBehindASocket() {
        QTemporaryDir runtime;
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0);
        const QString directory = privateRuntimeDirectory(runtime.path());
        {
            SingleInstance first(directory);
            QCOMPARE(first.claim(), SingleInstance::Role::primary);
        }
        // The earlier owner ended; its lock went with it, so the next start owns the session.
        QFile stale(directory + QStringLiteral("/instance.socket"));
        // An empty file is left where the socket would be; the next claim must still become
        // primary instead of taking that file for a live owner.
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance next(directory);
        QCOMPARE(next.claim(), SingleInstance::Role::primary);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
