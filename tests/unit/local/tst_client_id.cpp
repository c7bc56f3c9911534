// The client id derivation that the service sees; expected ids computed independently.

#include "common/failures.h"
#include "local/client_id.h"

#include <QTest>

using namespace brimlo;

// Each test is data-driven: the _data slot adds typed columns and rows, and the matching slot
// reads one row at a time through QFETCH.
class ClientIdTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a platform and a raw identifier with the client id expected for them. The
    // expected ids are fixed text, so any change to the derivation fails here.
    void derivesKnownIds_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("clientId");
        const QString uuid = "4c4c4544-0044-3010-8052-b4c04f4b4e32";
        QTest::newRow("windows") << "windows" << uuid << "d727ae0f-79f4-89f4-857f-7a0be41a5fa6";
        // This is the UUID of the row above in upper case, with leading spaces and a trailing tab,
        // and it must give the same windows id. So the identifier is trimmed and case-folded
        // before it is used.
        QTest::newRow("windows upper, spaces") << "windows" << "  4C4C4544-0044-3010-8052-B4C04F4B4E32\t"
                                               << "d727ae0f-79f4-89f4-857f-7a0be41a5fa6";
        // The same UUID gives a different id on each platform, so the platform name is part of the
        // derivation.
        QTest::newRow("macos") << "macos" << uuid << "e0264cae-6116-84c1-a7d2-481b8472693b";
        QTest::newRow("linux") << "linux" << uuid << "c6b1c8ea-6e85-8542-88e0-eba763dbd3fd";
        // Android takes a 16-hex-digit identifier instead of a UUID.
        QTest::newRow("android") << "android" << "0123456789ABCDEF" << "8276293a-dc19-84f0-8f5a-60030018b3c9";
    }

    void derivesKnownIds() {
        QFETCH(QString, platform);
        QFETCH(QString, identifier);
        QFETCH(QString, clientId);
        const QString derived = deriveClientId(platform, identifier);
        QCOMPARE(derived, clientId);
        // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 starts the variant
        // group. For example, "d727ae0f-79f4-89f4-857f-…" has '8' at both places, which marks a
        // version-8 UUID of the RFC 4122 variant.
        QCOMPARE(derived.at(14), QLatin1Char('8'));
        QVERIFY(QStringLiteral("89ab").contains(derived.at(19)));
    }

    void refusesBadInput_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("message");
        // Platform names are matched exactly, so "ios" and a capitalized "Windows" are both
        // refused and report the platform as the bad argument.
        QTest::newRow("ios") << "ios" << "4c4c4544-0044-3010-8052-b4c04f4b4e32" << "platform" << "不支持的平台";
        QTest::newRow("upper platform") << "Windows" << "4c4c4544-0044-3010-8052-b4c04f4b4e32" << "platform"
                                        << "不支持的平台";
        // Thirty-two hex digits with a space and no hyphens are not taken as a UUID.
        QTest::newRow("no hyphens") << "windows" << " 4c4c454400443010 8052b4c04f4b4e32" << "machineIdentifier"
                                    << "设备标识无效";
        QTest::newRow("empty") << "linux" << "" << "machineIdentifier" << "设备标识无效";
        // The platform decides which identifier format is accepted: an Android-style id is refused
        // on macos, and a UUID is refused on android.
        QTest::newRow("android id on desktop") << "macos" << "0123456789abcdef" << "machineIdentifier"
                                               << "设备标识无效";
        QTest::newRow("uuid on android") << "android" << "4c4c4544-0044-3010-8052-b4c04f4b4e32"
                                         << "machineIdentifier" << "设备标识无效";
        // An all-zero Android id is refused, and so is the value in the next row, even when it is
        // padded with spaces.
        QTest::newRow("android zeros") << "android" << "0000000000000000" << "machineIdentifier" << "设备标识无效";
        QTest::newRow("android shared id") << "android" << " 9774D56D682E549C " << "machineIdentifier"
                                           << "设备标识无效";
    }

    void refusesBadInput() {
        QFETCH(QString, platform);
        QFETCH(QString, identifier);
        QFETCH(QString, argument);
        QFETCH(QString, message);
        try {
            deriveClientId(platform, identifier);
            // Reaching this line means the call returned normally, which fails the row.
            QFAIL("accepted");
        } catch (const InvalidArgumentError &error) {
            QCOMPARE(error.argumentName(), argument);
            QCOMPARE(error.message(), message);
            // The error carries the input exactly as given. For the "no hyphens" row that includes
            // the leading space and the inner space.
            QCOMPARE(error.invalidValue(), argument == "platform" ? platform : identifier);
        }
    }
};

QTEST_GUILESS_MAIN(ClientIdTest)
#include "tst_client_id.moc"
