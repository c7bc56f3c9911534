// brimlo-runtime --launch-elevated-runtime: the launcher, the elevated service's loopback
// handshake and the protocol over the control connection. BRIMLO_RUNTIME_ELEVATION stands in
// for the consent prompt.

#include "runtime_peer.h"

#include "copy/error_classification.h"
#include "support/network_namespace.h"
#include "protocol/json_text.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace brimlo;
using namespace brimlo::native_test;
using brimlo::testing::enterPrivateNetworkNamespace;
using brimlo::testing::runIp;

namespace {

// The exit code the launcher reports for a declined prompt (1223), as the OS hands it to a
// parent on Linux: exit statuses keep their low eight bits.
constexpr int kDeclinedAsSeen = 1223 & 0xff;
const QString kToken = QStringLiteral("q3Jx8n1vT0eYb6mKc2HfLw9sZa4UdP7RgN5oEiVtXyQ");

struct Launch {
    QProcess launcher;
    QTcpServer listener;

    // clientPid: whose listener the service must find on the port (this test's by default).
    bool start(const QString &elevation, QStringList arguments = {}, QByteArray input = kToken.toLatin1() + '\n',
               qint64 clientPid = QCoreApplication::applicationPid()) {
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BRIMLO_RUNTIME_ELEVATION"), elevation);
        environment.remove(QStringLiteral("BRIMLO_RUNTIME_PROFILE"));
        launcher.setProcessEnvironment(environment);
        if (arguments.isEmpty())
            arguments = {QStringLiteral("--launch-elevated-runtime"), QStringLiteral("-"),
                         QString::number(listener.serverPort()), QString::number(clientPid), QStringLiteral("1")};
        launcher.start(runtimeProgram(), arguments);
        if (!launcher.waitForStarted(kReplyWaitMs))
            return false;
        launcher.write(input);
        launcher.closeWriteChannel();
        // The waits below do not run an event loop that would send it.
        return input.isEmpty() || launcher.waitForBytesWritten(kReplyWaitMs);
    }

    // The next connection and the bytes it sent up to its first line feed.
    QTcpSocket *accept(QByteArray &firstLine) {
        if (!listener.waitForNewConnection(kReplyWaitMs))
            return nullptr;
        QTcpSocket *socket = listener.nextPendingConnection();
        while (!firstLine.contains('\n') && socket->waitForReadyRead(kReplyWaitMs))
            firstLine += socket->readAll();
        return socket;
    }

    ~Launch() {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.kill();
            launcher.waitForFinished(5000);
        }
    }
};

} // namespace

class NativeElevatedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serviceConnectsBackAndServesTheProtocol();
    void wrongAcknowledgementEndsTheService();
    void declinedElevationExits1223();
    void malformedLauncherArgumentsAreRefused_data();
    void malformedLauncherArgumentsAreRefused();
    void listenerOfAnotherProcessHearsNoToken();
};

void NativeElevatedTest::serviceConnectsBackAndServesTheProtocol() {
    // Run as root, the service captures this machine's traffic: here, a namespace of the test's own.
    BRIMLO_REQUIRE_ENVIRONMENT(enterPrivateNetworkNamespace());
    Launch launch;
    QVERIFY(launch.start(QStringLiteral("skip")));
    QByteArray firstLine;
    std::unique_ptr<QTcpSocket> control(launch.accept(firstLine));
    QVERIFY(control);
    QCOMPARE(firstLine, kToken.toLatin1() + '\n'); // the token and nothing more before the ack

    // A request in the same packet as the acknowledgement belongs to the line stream.
    LinePeer peer(control.get());
    control->write("OK\n");
    const qint64 refusedId = peer.send("status");
    QCOMPARE(errorText(peer.reply(refusedId)), QStringLiteral("尚未初始化"));

    const Json init = peer.call("initialize", initializeParams());
    QVERIFY2(init.contains("result"), init.dump().c_str());
    BRIMLO_CHECKED_REPLY(checked, init.at("result"));
    QCOMPARE(checked.access->phase, ClientAccessPhase::ready);
    // The elevated service exists for TUN: it captures (in this test's own network namespace)
    // and answers connected only then, from a data plane that has left root.
    const Json connected = peer.call("connect");
    QVERIFY2(connected.contains("result"), connected.dump().c_str());
    BRIMLO_CHECKED_REPLY(running, connected.at("result"));
    QCOMPARE(running.response.status.phase, ConnectionPhase::connected);
    QVERIFY(runIp({QStringLiteral("-j"), QStringLiteral("rule")}).contains("\"priority\":9174"));
    const Json stopped = peer.call("stop");
    QVERIFY2(stopped.contains("result"), stopped.dump().c_str());
    QVERIFY(!runIp({QStringLiteral("-j"), QStringLiteral("rule")}).contains("\"priority\":9174"));
    QVERIFY(launch.launcher.state() == QProcess::Running);

    // Closing the control connection ends the service, and with it the launcher.
    control->disconnectFromHost();
    QVERIFY(launch.launcher.waitForFinished(kReplyWaitMs));
    QCOMPARE(launch.launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launch.launcher.exitCode(), 0);
}

void NativeElevatedTest::wrongAcknowledgementEndsTheService() {
    Launch launch;
    QVERIFY(launch.start(QStringLiteral("skip")));
    QByteArray firstLine;
    std::unique_ptr<QTcpSocket> control(launch.accept(firstLine));
    QVERIFY(control);
    control->write("NO\n");
    control->flush();
    QVERIFY(launch.launcher.waitForFinished(kReplyWaitMs));
    QCOMPARE(launch.launcher.exitCode(), 5);
}

void NativeElevatedTest::declinedElevationExits1223() {
    Launch launch;
    QVERIFY(launch.start(QStringLiteral("decline")));
    QVERIFY(launch.launcher.waitForFinished(kReplyWaitMs));
    QCOMPARE(launch.launcher.exitCode(), kDeclinedAsSeen);
    QVERIFY(!launch.listener.hasPendingConnections());
}

void NativeElevatedTest::malformedLauncherArgumentsAreRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString flag = QStringLiteral("--launch-elevated-runtime");
    const QString dash = QStringLiteral("-");
    const QByteArray token = kToken.toLatin1() + '\n';
    QTest::newRow("unknown version") << QStringList{flag, dash, QStringLiteral("4000"), pid, QStringLiteral("2")}
                                     << token;
    QTest::newRow("port zero") << QStringList{flag, dash, QStringLiteral("0"), pid, QStringLiteral("1")} << token;
    // A token on the command line would be readable by every local user.
    QTest::newRow("token on the command line")
        << QStringList{flag, kToken, QStringLiteral("4000"), pid, QStringLiteral("1")} << token;
    QTest::newRow("token with padding") << QStringList{flag, dash, QStringLiteral("4000"), pid, QStringLiteral("1")}
                                        << kToken.toLatin1() + "=\n";
    QTest::newRow("no token on standard input")
        << QStringList{flag, dash, QStringLiteral("4000"), pid, QStringLiteral("1")} << QByteArray();
    QTest::newRow("token without its line feed")
        << QStringList{flag, dash, QStringLiteral("4000"), pid, QStringLiteral("1")} << kToken.toLatin1();
    QTest::newRow("missing argument") << QStringList{flag, dash, QStringLiteral("4000"), pid} << token;
    QTest::newRow("no mode") << QStringList{QStringLiteral("--tunnel")} << token;
}

void NativeElevatedTest::malformedLauncherArgumentsAreRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    Launch launch;
    QVERIFY(launch.start(QStringLiteral("skip"), arguments, input));
    QVERIFY(launch.launcher.waitForFinished(kReplyWaitMs));
    QCOMPARE(launch.launcher.exitCode(), 2);
    QVERIFY(!launch.listener.hasPendingConnections());
}

void NativeElevatedTest::listenerOfAnotherProcessHearsNoToken() {
    // The port is this test's, but the launch names another process as the client: the service
    // reaches the listener, finds it is not that client's, and leaves without a word.
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(other.waitForStarted(kReplyWaitMs));
    Launch launch;
    QVERIFY(launch.start(QStringLiteral("skip"), {}, kToken.toLatin1() + '\n', other.processId()));
    QByteArray firstLine;
    std::unique_ptr<QTcpSocket> control(launch.accept(firstLine));
    QVERIFY(control);
    QVERIFY(launch.launcher.waitForFinished(kReplyWaitMs));
    QCOMPARE(launch.launcher.exitCode(), 7);
    control->waitForReadyRead(100);
    QCOMPARE(firstLine + control->readAll(), QByteArray());
    other.kill();
    other.waitForFinished(kReplyWaitMs);
}

QTEST_GUILESS_MAIN(NativeElevatedTest)
#include "tst_native_elevated.moc"
