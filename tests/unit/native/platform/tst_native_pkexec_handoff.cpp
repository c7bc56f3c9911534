// How the launcher hands itself to pkexec, and how the launcher pkexec made root gives root back.
// polkit asks for pkexec's parent and keeps a given password for that process only: pkexec must
// be the client's child (the launcher replaced in place), or every connect asks again.

#include "platform/command_line.h"
#include "platform/elevated_launcher.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <variant>
#include <sys/wait.h>
#include <unistd.h>

using namespace brimlo::runtime_service;

class NativePkexecHandoffTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pkexecTakesTheLaunchersPlace();
    void rootFromPkexecReturnsToItsUser_data();
    void rootFromPkexecReturnsToItsUser();
};

void NativePkexecHandoffTest::pkexecTakesTheLaunchersPlace() {
    QTemporaryDir folder;
    const QString report = folder.filePath(QStringLiteral("report"));
    const QString fake = folder.filePath(QStringLiteral("pkexec"));
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Records what a real pkexec would judge: its parent, its command line, its standard input.
    script.write("#!/bin/sh\n"
                 "{ echo \"parent=$PPID\"; for a in \"$@\"; do echo \"arg=$a\"; done;"
                 " echo \"input=$(cat)\"; echo \"switch=${BRIMLO_RUNTIME_ELEVATION-none}\"; } > \"$REPORT\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    ControlConnectionTarget target;
    target.token = QStringLiteral("dG9rZW4tb2YtdGhlLWNsaWVudA");
    target.port = 40321;
    target.clientPid = 4711;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("REPORT"), report);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const QString runtime = QStringLiteral("/usr/lib/brimlo/brimlo-runtime");

    const pid_t launcher = ::fork();
    QVERIFY(launcher >= 0);
    if (launcher == 0) {
        // The client's pipe is long gone by now: pkexec must read the token from the launcher.
        ::close(STDIN_FILENO);
        execThroughPkexec(fake, runtime, target, environment);
        ::_exit(99);
    }
    int status = 0;
    QCOMPARE(::waitpid(launcher, &status, 0), launcher);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected{QStringLiteral("parent=%1").arg(::getpid()),
                               QStringLiteral("arg=") + runtime,
                               QStringLiteral("arg=--launch-elevated-runtime"),
                               QStringLiteral("arg=-"),
                               QStringLiteral("arg=40321"),
                               QStringLiteral("arg=4711"),
                               QStringLiteral("arg=1"),
                               QStringLiteral("input=") + target.token,
                               QStringLiteral("switch=none")};
    QCOMPARE(lines, expected);

    // What pkexec runs as root is a launcher the runtime accepts, aimed at the same client.
    QStringList rootArguments = pkexecArguments(runtime, target);
    rootArguments.removeFirst();
    const CommandLine parsed = parseCommandLine(rootArguments);
    const auto *mode = std::get_if<LauncherMode>(&parsed);
    QVERIFY(mode);
    QCOMPARE(mode->target.port, target.port);
    QCOMPARE(mode->target.clientPid, target.clientPid);
}

void NativePkexecHandoffTest::rootFromPkexecReturnsToItsUser_data() {
    QTest::addColumn<QByteArray>("pkexecUid");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<uint>("uidAfter");
    QTest::newRow("pkexec's user") << QByteArray("65534") << true << 65534u;
    QTest::newRow("root by other means") << QByteArray() << true << 0u;
    QTest::newRow("root asked") << QByteArray("0") << true << 0u;
    QTest::newRow("not a number") << QByteArray("65534x") << true << 0u;
    QTest::newRow("no such user") << QByteArray("4000000000") << false << 0u;
}

void NativePkexecHandoffTest::rootFromPkexecReturnsToItsUser() {
    QFETCH(QByteArray, pkexecUid);
    QFETCH(bool, succeeds);
    QFETCH(uint, uidAfter);
    if (::geteuid() != 0) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("leaving root needs root");
        QSKIP("leaving root needs root");
    }
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (pkexecUid.isEmpty())
            ::unsetenv("PKEXEC_UID");
        else
            ::setenv("PKEXEC_UID", pkexecUid.constData(), 1);
        const bool done = returnToInvokingUser();
        uid_t real = 1, effective = 2, saved = 3;
        const bool same = ::getresuid(&real, &effective, &saved) == 0 && real == effective && effective == saved;
        // Root given back for good: no way home.
        const bool gone = real == 0 || ::setresuid(0, 0, 0) != 0;
        ::_exit(done == succeeds && same && gone && real == uidAfter ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(NativePkexecHandoffTest)
#include "tst_native_pkexec_handoff.moc"
