// The client release of a bootstrap: its checks in order, and how the installed version rates.

#include "common/failures.h"
#include "runtime/schemas/client_release_schema.h"
#include "runtime/schemas/value_rules.h"
#include "schema_fixtures.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;


class ClientReleaseSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void levels_data();
    void levels();
    void releaseIsReported();
    void defects_data();
    void defects();
    void ownVersionAndPlatformMustBeKnown();
};

namespace {

// The result is an https URL of exactly length characters, padded with 'a'. length must be at
// least the prefix's own length.
QString urlOfLength(qsizetype length) {
    const QString prefix = QStringLiteral("https://brimlo.example/");
    return prefix + QString(length - prefix.size(), QLatin1Char('a'));
}

// The installed text goes through parseClientVersion first. The platform defaults to "windows",
// which matches the fixture's release.
UpdateInfo rate(const Json &bootstrap, const QString &installed, const QString &platform = QStringLiteral("windows")) {
    return parseUpdateInfo(bootstrap, parseClientVersion(installed), platform);
}

} // namespace

// The fixture's minimum is 1.5.0 and its latest is 2.0.0. Below the minimum an update is required,
// from the minimum up to but not including the latest one is available, and at or above the latest
// the client is current.
void ClientReleaseSchemaTest::levels_data() {
    QTest::addColumn<QString>("installed");
    QTest::addColumn<ClientUpdateLevel>("level");
    // minimum 1.5.0, latest 2.0.0
    QTest::newRow("below minimum") << "1.4.0" << ClientUpdateLevel::required;
    QTest::newRow("patch below minimum") << "1.4.999" << ClientUpdateLevel::required;
    QTest::newRow("at minimum") << "1.5.0" << ClientUpdateLevel::available;
    // Compared as text, "1.10.0" sorts before "1.5.0" and would count as required. Compared part
    // by part, 10 > 5, so it is at least the minimum and the row expects available.
    QTest::newRow("below latest, numerically not textually") << "1.10.0" << ClientUpdateLevel::available;
    QTest::newRow("at latest") << "2.0.0" << ClientUpdateLevel::current;
    QTest::newRow("ahead of latest") << "2.0.1" << ClientUpdateLevel::current;
}

void ClientReleaseSchemaTest::levels() {
    QFETCH(QString, installed);
    QFETCH(ClientUpdateLevel, level);
    QCOMPARE(rate(validBootstrap(), installed).level, level);
}

void ClientReleaseSchemaTest::releaseIsReported() {
    const UpdateInfo info = rate(validBootstrap(), QStringLiteral("1.4.0"));
    // The fields run in this order: level, installed, latest, minimum, notes, download link. The
    // installed version is reported as given.
    const UpdateInfo expected{ClientUpdateLevel::required,          QStringLiteral("1.4.0"),
                              QStringLiteral("2.0.0"),              QStringLiteral("1.5.0"),
                              QStringLiteral("修复若干问题"),       QStringLiteral("https://brimlo.example/download")};
    QCOMPARE(info, expected);

    // On Linux the release names "linux" and is read like any other desktop release.
    const Json linux = patched(validBootstrap(), QStringLiteral("/release/platform"), QStringLiteral("\"linux\""));
    QCOMPARE(rate(linux, QStringLiteral("2.0.0"), QStringLiteral("linux")).level, ClientUpdateLevel::current);
}

void ClientReleaseSchemaTest::defects_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("message");

    // A missing release and a non-object release give the same message.
    QTest::newRow("release missing") << "/release" << "<remove>" << "bootstrap.release 必须是对象";
    QTest::newRow("release not an object") << "/release" << "[]" << "bootstrap.release 必须是对象";
    QTest::newRow("member missing") << "/release/release_notes" << "<remove>" << "client release 缺少 release_notes";
    QTest::newRow("unknown member") << "/release/channel" << "\"beta\"" << "client release 包含未知字段 channel";
    QTest::newRow("platform blank") << "/release/platform" << "\" \"" << "client release.platform 不能为空";
    QTest::newRow("platform unknown") << "/release/platform" << "\"ios\"" << "client release.platform 无效";
    // Platform names are matched exactly, so "Windows" is as invalid as "ios".
    QTest::newRow("platform is case-sensitive") << "/release/platform" << "\"Windows\"" << "client release.platform 无效";
    QTest::newRow("latest not text") << "/release/latest_version" << "2" << "client release.latest_version 必须是字符串";
    // "999.999.999" has 11 characters and passes, while 12 characters is too long. "1.2.3-beta.1"
    // is also 12 characters and reports length rather than pattern, so the length check runs
    // first.
    QTest::newRow("version of 12 characters")
        << "/release/latest_version" << "\"1000.000.000\"" << "client release 版本过长";
    QTest::newRow("length checked before pattern")
        << "/release/minimum_version" << "\"1.2.3-beta.1\"" << "client release 版本过长";
    QTest::newRow("999.999.999 passes") << "/release/latest_version" << "\"999.999.999\"" << "";
    // Each of these fits within 11 characters but breaks the X.Y.Z pattern: a leading zero, two
    // parts, a four-digit part, a suffix, all zeros, or leading space.
    for (const char *bad : {"1.02.3", "01.2.3", "1.2", "1000.0.0", "1.2.3-beta", "0.0.0", " 1.2.3"}) {
        QTest::addRow("version %s", bad) << "/release/latest_version" << quoted(QLatin1String(bad))
                                         << "客户端版本必须是 X.Y.Z";
    }
    QTest::newRow("minimum above latest")
        << "/release/minimum_version" << "\"2.0.1\"" << "client release.minimum_version 高于 latest_version";
    QTest::newRow("download over http") << "/release/download_url" << "\"http://brimlo.example/d\""
                                        << "client release.download_url 无效";
    QTest::newRow("download not a URI") << "/release/download_url" << "\"download here\""
                                        << "client release.download_url 无效";
    // A download link of 4096 characters passes and one of 4097 is too long.
    QTest::newRow("download of 2049 passes") << "/release/download_url" << quoted(urlOfLength(2049)) << "";
    QTest::newRow("download of 4096 passes") << "/release/download_url" << quoted(urlOfLength(4096)) << "";
    QTest::newRow("download of 4097") << "/release/download_url" << quoted(urlOfLength(4097))
                                      << "client release.download_url 过长";
    // U+4E2D lies in the Basic Multilingual Plane, so 4000 of them are also 4000 UTF-16 units. The
    // notes limit is 4000.
    QTest::newRow("notes of 4000 code points pass")
        << "/release/release_notes" << quoted(QString(4000, QChar(0x4e2d))) << "";
    QTest::newRow("notes of 4001 code points")
        << "/release/release_notes" << quoted(QString(4001, QChar(0x4e2d))) << "client release.release_notes 过长";
    // Notes made only of whitespace count as blank.
    QTest::newRow("notes blank") << "/release/release_notes" << "\"\\n\"" << "client release.release_notes 不能为空";
    // A well-formed release for another platform is refused, and the message names both the
    // release's platform and the current one.
    QTest::newRow("another platform's release")
        << "/release/platform" << "\"macos\"" << "client release.platform 为 macos，当前平台为 windows";
}

void ClientReleaseSchemaTest::defects() {
    QFETCH(QString, pointer);
    QFETCH(QString, replacement);
    QFETCH(QString, message);
    const Json bootstrap = patched(validBootstrap(), pointer, replacement);
    // Installing 1.5.0 (the minimum) rates without error, so the only message a row can get comes
    // from its patched member.
    QCOMPARE(schemaMessage([&] { rate(bootstrap, QStringLiteral("1.5.0")); }), message);
}

// A missing installed version or an empty platform raises StateError rather than SchemaError, and
// both give the same message.
void ClientReleaseSchemaTest::ownVersionAndPlatformMustBeKnown() {
    const auto stateMessage = [](const std::optional<ClientVersion> &installed, const QString &platform) {
        try {
            parseUpdateInfo(validBootstrap(), installed, platform);
        } catch (const StateError &error) {
            return error.message();
        }
        return QString();
    };
    const ClientVersion installed = parseClientVersion(QStringLiteral("1.5.0"));
    QCOMPARE(stateMessage(std::nullopt, QStringLiteral("windows")), QStringLiteral("客户端安装包版本尚未初始化"));
    QCOMPARE(stateMessage(installed, QString()), QStringLiteral("客户端安装包版本尚未初始化"));

    // A release defect is reported before the platform comparison, and the installed version
    // is checked last.
    const Json bothWrong = patched(patched(validBootstrap(), QStringLiteral("/release/platform"), QStringLiteral("\"android\"")),
                                   QStringLiteral("/release/minimum_version"), QStringLiteral("\"3.0.0\""));
    // The release is for android and its minimum exceeds its latest. The schema defect is
    // reported, not the platform mismatch.
    QCOMPARE(schemaMessage([&] { parseUpdateInfo(bothWrong, installed, QStringLiteral("windows")); }),
             QStringLiteral("client release.minimum_version 高于 latest_version"));
    // Building the ClientVersion directly skips parseClientVersion. Its text "1.05.0" breaks the
    // pattern even though its numbers 1, 5, 0 are fine, and parseUpdateInfo rejects it by its
    // text.
    const ClientVersion malformed{QStringLiteral("1.05.0"), 1, 5, 0};
    QCOMPARE(schemaMessage([&] { parseUpdateInfo(validBootstrap(), malformed, QStringLiteral("windows")); }),
             QStringLiteral("客户端版本必须是 X.Y.Z"));
}

QTEST_GUILESS_MAIN(ClientReleaseSchemaTest)
#include "tst_client_release_schema.moc"
