// The in-process shell channel: routing to the host object, its failures, and the brightness call.

#include "common/failures.h"
#include "platform/shell_host.h"
#include "unit/platform/scripted_shell_channel.h"
#include "support/async_test.h"

#include <QTest>

#include <stdexcept>

using namespace brimlo;
using brimlo::testing::ScriptedShellChannel;
using brimlo::testing::runTask;

namespace {

// clientEnvironment throws std::runtime_error when failWith is set and otherwise returns a
// one-entry map. setWindowBrightness records each request and answers with applies.
class RecordingHost final : public ShellHost {
public:
    QCoro::Task<QVariantMap> clientEnvironment() override {
        if (failWith)
            throw std::runtime_error("registry unreadable");
        co_return QVariantMap{{QStringLiteral("machine_id"), QStringLiteral("m")}};
    }
    QCoro::Task<bool> setWindowBrightness(bool dark) override {
        requested.append(dark);
        co_return applies;
    }
    void attachWindow(QWindow *) override {}

    // When true, clientEnvironment throws instead of answering.
    bool failWith = false;
    // The reply every setWindowBrightness call returns.
    bool applies = true;
    // The dark flag of each brightness request, in call order.
    QList<bool> requested;
};

// Returns the PlatformChannelError that one channel call raised. A successful call yields an error
// coded "none", so the caller's code comparison fails visibly. Other exception types are not
// caught here.
PlatformChannelError channelError(HostShellChannel &channel, const QString &method, const QVariant &argument) {
    try {
        runTask(channel.invokeMethod(method, argument));
    } catch (const PlatformChannelError &error) {
        return error;
    }
    return PlatformChannelError(QStringLiteral("none"), QStringLiteral("the call succeeded"));
}

} // namespace

class ShellChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routesMethodsToTheHost() {
        auto host = std::make_unique<RecordingHost>();
        // The reference is taken before ownership moves into the channel, so the test can still
        // read what the host recorded. It stays valid as long as channel lives.
        RecordingHost &recorder = *host;
        HostShellChannel channel(std::move(host));
        const QVariant environment = runTask(channel.invokeMethod("clientEnvironment", QVariantMap()));
        QCOMPARE(environment.toMap().value("machine_id"), QVariant("m"));
        // setWindowBrightness takes a map with a boolean "dark". The host's bool reply comes back
        // wrapped in a QVariant.
        const QVariant applied = runTask(channel.invokeMethod("setWindowBrightness", QVariantMap{{"dark", true}}));
        QCOMPARE(applied, QVariant(true));
        QCOMPARE(recorder.requested, QList<bool>{true});
    }

    // The channel reports each failure as a PlatformChannelError code. An unknown method gives
    // unimplemented, and a brightness argument that is not a map or has a non-bool dark gives
    // bad_arguments. An exception thrown by the host gives error.
    void failuresArriveAsChannelErrors_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown method") << "listInstalledApps" << QVariant(QVariantMap()) << "unimplemented";
        QTest::newRow("brightness without map") << "setWindowBrightness" << QVariant(true) << "bad_arguments";
        QTest::newRow("brightness not bool") << "setWindowBrightness" << QVariant(QVariantMap{{"dark", "yes"}})
                                             << "bad_arguments";
        QTest::newRow("host throws") << "clientEnvironment" << QVariant(QVariantMap()) << "error";
    }

    void failuresArriveAsChannelErrors() {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(QString, code);
        auto host = std::make_unique<RecordingHost>();
        // failWith is set for every row, but only the clientEnvironment row calls the host method
        // that checks it.
        host->failWith = true;
        HostShellChannel channel(std::move(host));
        const PlatformChannelError error = channelError(channel, method, argument);
        QCOMPARE(error.code(), code);
    }

    // hostSetWindowBrightness counts as applied only when the reply is exactly the boolean true.
    // The text "true", the number 1 and an invalid QVariant all give false.
    void brightnessAppliedOnlyOnExactTrue_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("applied");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("text true") << QVariant(QStringLiteral("true")) << false;
        QTest::newRow("one") << QVariant(1) << false;
        QTest::newRow("nothing") << QVariant() << false;
    }

    void brightnessAppliedOnlyOnExactTrue() {
        QFETCH(QVariant, answer);
        QFETCH(bool, applied);
        ScriptedShellChannel channel([answer](const QString &, const QVariant &) { return answer; });
        // The dark flag is sent as a map with the key "dark", as the lastArgument check confirms.
        QCOMPARE(runTask(hostSetWindowBrightness(channel, false)), applied);
        QCOMPARE(channel.lastMethod, "setWindowBrightness");
        QCOMPARE(channel.lastArgument, QVariant(QVariantMap{{"dark", false}}));
    }

    // Unlike requestClientEnvironment, hostSetWindowBrightness does not convert channel errors, so
    // the PlatformChannelError reaches the caller as it is.
    void brightnessCallFailurePropagates() {
        ScriptedShellChannel channel([](const QString &method, const QVariant &) -> QVariant {
            throw PlatformChannelError(QStringLiteral("unimplemented"), method);
        });
        QVERIFY_THROWS_EXCEPTION(PlatformChannelError, runTask(hostSetWindowBrightness(channel, true)));
    }
};

QTEST_GUILESS_MAIN(ShellChannelTest)
#include "tst_shell_channel.moc"
