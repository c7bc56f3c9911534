// The host's environment answer and the path rules it is checked with.

#include "common/failures.h"
#include "platform/client_environment.h"
#include "platform/platform_name.h"
#include "platform/platform_paths.h"
#include "support/async_test.h"
#include "unit/platform/scripted_shell_channel.h"

#include <QTest>

#include <stdexcept>

using namespace brimlo;
using brimlo::testing::ScriptedShellChannel;

namespace {

// Builds a host answer in the shape readClientEnvironment reads. The machine id and manufacturer
// carry surrounding spaces so tests can see the trimming. The two directory values go in exactly
// as given, including invalid QVariants or numbers, so each test sets only the directories it
// cares about.
QVariantMap answerWith(const QVariant &dataDirectory, const QVariant &cacheDirectory) {
    return {{QStringLiteral("machine_id"), QStringLiteral("  4C4C4544-0044-3010-8052-B4C04F4B4E32 ")},
            {QStringLiteral("data_directory"), dataDirectory},
            {QStringLiteral("runtime_cache_directory"), cacheDirectory},
            {QStringLiteral("device_manufacturer"), QStringLiteral(" Dell Inc. ")}};
}

} // namespace

// Covers the platform path rules, how readClientEnvironment trims and refuses answers, and how
// requestClientEnvironment calls the channel and reports its failures.
class ClientEnvironmentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // On windows a path is absolute only with a drive letter plus a separator, or with a UNC
    // prefix naming both a server and a share. A bare drive, a drive-relative path and a single
    // leading slash are not absolute. For linux and macos only a leading slash counts, so a drive
    // path is relative there.
    void absolutePathRule_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("absolute");
        const QString windows = windowsPlatform();
        QTest::newRow("drive backslash") << windows << R"(C:\Users\me\AppData)" << true;
        QTest::newRow("drive slash") << windows << "d:/data" << true;
        QTest::newRow("drive alone") << windows << "C:" << false;
        QTest::newRow("drive relative") << windows << R"(C:data)" << false;
        QTest::newRow("relative") << windows << R"(Users\me)" << false;
        QTest::newRow("leading slash") << windows << R"(/Users/me)" << false;
        QTest::newRow("unc share") << windows << R"(\\server\share)" << true;
        QTest::newRow("unc share folders") << windows << R"(\\server\share\brimlo\data)" << true;
        QTest::newRow("unc share slash") << windows << R"(\\server/share/)" << true;
        // A UNC path needs a share after the server, so "\\server" alone is refused. A colon in
        // the share name or a control character in the server name also makes the path
        // non-absolute.
        QTest::newRow("unc server only") << windows << R"(\\server)" << false;
        QTest::newRow("unc bad share name") << windows << R"(\\server\sha:re)" << false;
        QTest::newRow("unc control char") << windows << QStringLiteral("\\\\ser\u0001ver\\share") << false;
        QTest::newRow("linux absolute") << linuxPlatform() << "/home/me/.local/share/brimlo" << true;
        QTest::newRow("linux relative") << linuxPlatform() << "home/me" << false;
        QTest::newRow("linux drive") << linuxPlatform() << R"(C:\data)" << false;
        QTest::newRow("macos absolute") << macosPlatform() << "/Users/me" << true;
    }

    // Each data row calls isAbsolutePlatformPath once, so a failing row name points at the exact
    // platform and text.
    void absolutePathRule() {
        QFETCH(QString, platform);
        QFETCH(QString, text);
        QFETCH(bool, absolute);
        QCOMPARE(isAbsolutePlatformPath(platform, text), absolute);
    }

    // joinPlatformPath joins with a backslash on windows and a forward slash on linux. Neither
    // base ends in a separator, so the result has exactly one separator between the parts.
    void joinUsesPlatformSeparator() {
        QCOMPARE(joinPlatformPath(windowsPlatform(), R"(C:\data)", "settings.json"), R"(C:\data\settings.json)");
        QCOMPARE(joinPlatformPath(linuxPlatform(), "/data", "device.key"), "/data/device.key");
    }

    // Each text is trimmed only at its ends; inner characters, such as the doubled backslashes of
    // the UNC cache path, are kept. The UNC cache is accepted because a UNC share counts as
    // absolute on windows.
    void readsTrimmedAnswer() {
        const ClientEnvironment environment =
            readClientEnvironment(answerWith("  C:\\Brimlo\\data  ", "\\\\nas\\share\\cache"), windowsPlatform());
        QCOMPARE(environment.machineId, "4C4C4544-0044-3010-8052-B4C04F4B4E32");
        QCOMPARE(environment.dataDirectory, "C:\\Brimlo\\data");
        QCOMPARE(environment.runtimeCacheDirectory, "\\\\nas\\share\\cache");
        QCOMPARE(environment.deviceManufacturer, "Dell Inc.");
    }

    // machine_id and device_manufacturer are optional. An absent key, a null, a number or a list
    // each give an empty QString rather than a failure, so 42 does not become "42".
    void optionalTextsDefaultToEmpty_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("absent") << QVariant();
        QTest::newRow("null") << QVariant::fromValue(nullptr);
        QTest::newRow("number") << QVariant(42);
        QTest::newRow("list") << QVariant(QVariantList{QStringLiteral("id")});
    }

    void optionalTextsDefaultToEmpty() {
        QFETCH(QVariant, value);
        QVariantMap answer = answerWith("/data", "/cache");
        answer.remove(QStringLiteral("machine_id"));
        answer.remove(QStringLiteral("device_manufacturer"));
        // The invalid QVariant row stands for absence, so both keys stay removed instead of being
        // inserted with an invalid value.
        if (value.isValid()) {
            answer.insert(QStringLiteral("machine_id"), value);
            answer.insert(QStringLiteral("device_manufacturer"), value);
        }
        const ClientEnvironment environment = readClientEnvironment(answer, linuxPlatform());
        QCOMPARE(environment.machineId, QString());
        QCOMPARE(environment.deviceManufacturer, QString());
    }

    // Unlike the optional texts, both directories must be text that is non-empty and absolute
    // after trimming. An answer that is not a map, or is invalid, is refused as well.
    void refusesBadDirectories_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("platform");
        QTest::newRow("relative data") << QVariant(answerWith("data", "C:\\cache")) << windowsPlatform();
        QTest::newRow("empty data") << QVariant(answerWith("", "C:\\cache")) << windowsPlatform();
        QTest::newRow("blank cache") << QVariant(answerWith("C:\\data", "   ")) << windowsPlatform();
        QTest::newRow("cache not text") << QVariant(answerWith("C:\\data", 7)) << windowsPlatform();
        QTest::newRow("data missing") << QVariant(answerWith(QVariant(), "/cache")) << linuxPlatform();
        QTest::newRow("relative on linux") << QVariant(answerWith("/data", "cache")) << linuxPlatform();
        QTest::newRow("no map") << QVariant(QStringLiteral("/data")) << linuxPlatform();
        QTest::newRow("nothing") << QVariant() << linuxPlatform();
    }

    // Every refusal raises ClientEnvironmentError with one fixed message, so the cause is not
    // carried in the text. The QFAIL after the call catches an answer that was wrongly accepted.
    void refusesBadDirectories() {
        QFETCH(QVariant, answer);
        QFETCH(QString, platform);
        try {
            readClientEnvironment(answer, platform);
            QFAIL("answer accepted");
        } catch (const ClientEnvironmentError &error) {
            QCOMPARE(error.message(), QStringLiteral("客户端环境不可用"));
        }
    }

    // requestClientEnvironment invokes the channel's clientEnvironment method with an empty map.
    // It then reads the reply with the given platform's path rules.
    void requestAsksHostWithEmptyMap() {
        ScriptedShellChannel channel([](const QString &, const QVariant &) { return answerWith("/data", "/cache"); });
        const ClientEnvironment environment =
            brimlo::testing::runTask(requestClientEnvironment(channel, linuxPlatform()));
        QCOMPARE(environment.dataDirectory, "/data");
        QCOMPARE(channel.lastMethod, "clientEnvironment");
        QCOMPARE(channel.lastArgument, QVariant(QVariantMap()));
    }

    // A PlatformChannelError from the channel comes out of requestClientEnvironment as
    // ClientEnvironmentError. Callers therefore handle one error type for both a failing host and
    // a bad answer.
    void requestTurnsHostFailuresIntoEnvironmentError() {
        ScriptedShellChannel channel([](const QString &method, const QVariant &) -> QVariant {
            throw PlatformChannelError(QStringLiteral("unimplemented"), method);
        });
        QVERIFY_THROWS_EXCEPTION(ClientEnvironmentError,
                                 brimlo::testing::runTask(requestClientEnvironment(channel, linuxPlatform())));
    }

    // Exceptions that are not channel errors, here std::out_of_range, pass through unchanged
    // instead of being folded into ClientEnvironmentError.
    void requestPassesProgrammingDefectsUnchanged() {
        ScriptedShellChannel channel([](const QString &, const QVariant &) -> QVariant {
            throw std::out_of_range("index");
        });
        QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                                 brimlo::testing::runTask(requestClientEnvironment(channel, linuxPlatform())));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication and no GUI application, so these tests need no
// display.
QTEST_GUILESS_MAIN(ClientEnvironmentTest)
#include "tst_client_environment.moc"
