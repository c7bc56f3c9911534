// The preferences codec both programs use: what it reads, the canonical form it writes, and
// the first defect it names.

#include "protocol/client_preferences.h"
#include "protocol/format_violation.h"
#include "support/json_patch.h"

#include <QRegularExpression>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

// Checks readClientPreferences and clientPreferencesToJson: what they accept, the fixed form
// written, and the exact first complaint for each defect.
class ClientPreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void preferencesAreRead();
    void serialisationIsCanonical();
    void defects_data();
    void defects();
};

namespace {

// Builds JSON array text of count distinct names; for example, 3 gives ["p0","p1","p2"].
QString packagesOf(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("\"p%1\"").arg(i);
    return QLatin1Char('[') + names.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The complaint of the codec about object, or "" when it accepts it.
QString preferencesViolation(const Json &object) {
    try {
        readClientPreferences(object);
    } catch (const FormatViolation &violation) {
        // Only FormatViolation is turned into text. Any other exception propagates and fails the
        // test.
        return violation.message();
    }
    return QString();
}

// An accepted object that each test changes in one member. The allowed list is empty and the
// disallowed list is out of order.
Json validPreferences() {
    return json(R"({"entry_node": "edge-a", "host_slug": "hk-01", "routing_mode": "smart",
        "lan_sharing_enabled": false, "android_per_app_mode": "blacklist",
        "android_allowed_packages": [], "android_disallowed_packages": ["com.b", "com.a"]})");
}

} // namespace

void ClientPreferencesTest::preferencesAreRead() {
    // The duplicate com.b and the order both vanish on read, because package lists become sets.
    // The expected disallowed set is therefore just com.a and com.b.
    const Json object = patched(validPreferences(), QStringLiteral("/android_disallowed_packages"),
                                QStringLiteral(R"(["com.b", "com.a", "com.b"])"));
    const ClientPreferences preferences = readClientPreferences(object);
    ClientPreferences expected;
    expected.entryNode = QStringLiteral("edge-a");
    expected.hostSlug = QStringLiteral("hk-01");
    expected.routingMode = RoutingMode::smart;
    expected.lanSharingEnabled = false;
    expected.perApp.mode = PerAppMode::blacklist;
    expected.perApp.disallowed = {QStringLiteral("com.a"), QStringLiteral("com.b")};
    QCOMPARE(preferences, expected);

    // Empty entry node and slug are allowed; the entry node is not checked here.
    const Json blank = patched(patched(validPreferences(), QStringLiteral("/host_slug"), QStringLiteral("\"\"")),
                               QStringLiteral("/entry_node"), QStringLiteral("\"\""));
    QCOMPARE(readClientPreferences(blank).hostSlug, QString());
}

// The writer emits members in a fixed order. An unset host slug is written as "" and an empty list
// as []. Package names are sorted by code unit, so "Com.y" comes before "com.a" because 'C' sorts
// before 'c'.
void ClientPreferencesTest::serialisationIsCanonical() {
    ClientPreferences preferences;
    preferences.entryNode = QStringLiteral("edge-b");
    preferences.routingMode = RoutingMode::global;
    preferences.lanSharingEnabled = true;
    preferences.perApp.mode = PerAppMode::whitelist;
    preferences.perApp.allowed = {QStringLiteral("com.z"), QStringLiteral("Com.y"), QStringLiteral("com.a")};

    const Json object = clientPreferencesToJson(preferences);
    QCOMPARE(QString::fromStdString(object.dump()),
             QStringLiteral(R"({"entry_node":"edge-b","host_slug":"","routing_mode":"global",)"
                            R"("lan_sharing_enabled":true,"android_per_app_mode":"whitelist",)"
                            R"("android_allowed_packages":["Com.y","com.a","com.z"],"android_disallowed_packages":[]})"));
    // Reading the written object gives back equal preferences, so the written form loses nothing.
    QCOMPARE(readClientPreferences(object), preferences);

    // The same sets built in another order write the same bytes.
    ClientPreferences reordered = preferences;
    reordered.perApp.allowed = {};
    for (const char *name : {"com.a", "com.z", "Com.y"})
        reordered.perApp.allowed.insert(QLatin1String(name));
    QCOMPARE(reordered, preferences);
    QCOMPARE(clientPreferencesToJson(reordered).dump(), object.dump());
}

// Each row patches one member of the valid object through a JSON pointer, with "<remove>" used to
// delete it. The row expects the exact first message, or "" when the object is accepted.
void ClientPreferencesTest::defects_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("message");

    QTest::newRow("member missing") << "/lan_sharing_enabled" << "<remove>" << "preferences 缺少 lan_sharing_enabled";
    QTest::newRow("unknown member") << "/theme" << "\"dark\"" << "preferences 包含未知字段 theme";
    QTest::newRow("slug not text") << "/host_slug" << "null" << "preferences.host_slug 必须是字符串";
    QTest::newRow("slug invalid") << "/host_slug" << "\"-hk\"" << "preferences.host_slug 无效";
    QTest::newRow("per-app mode blank") << "/android_per_app_mode" << "\" \"" << "preferences.android_per_app_mode 不能为空";
    QTest::newRow("per-app mode unknown") << "/android_per_app_mode" << "\"all\"" << "未知分应用模式: all";
    QTest::newRow("allowed not an array") << "/android_allowed_packages" << "\"com.a\""
                                          << "preferences.android_allowed_packages 必须是数组";
    QTest::newRow("disallowed not an array") << "/android_disallowed_packages" << "{}"
                                             << "preferences.android_disallowed_packages 必须是数组";
    // The rule limit counts both lists together. The valid object already holds two disallowed
    // names, so 9998 allowed names make 10000 and pass, while 9999 make 10001 and fail.
    QTest::newRow("10000 rules pass") << "/android_allowed_packages" << packagesOf(9998) << "";
    QTest::newRow("10001 rules") << "/android_allowed_packages" << packagesOf(9999) << "preferences 分应用规则过多";
    // 10001 copies of one name would shrink to a single set entry, yet the limit is still
    // exceeded. The count is therefore taken on the raw array, before duplicates are dropped.
    QTest::newRow("duplicates still count") << "/android_disallowed_packages" << packagesOf(10001).replace(QRegularExpression("p\\d+"), "same")
                                            << "preferences 分应用规则过多";
    // Package names are not trimmed, so a leading space or trailing newline makes a name invalid.
    // A name of only spaces gets the blank message instead. The index in the message is the
    // element's position in the array.
    QTest::newRow("leading space") << "/android_allowed_packages" << R"([" com.a"])"
                                   << "preferences.android_allowed_packages[0] 无效";
    QTest::newRow("trailing newline") << "/android_disallowed_packages" << R"(["com.a", "com.b\n"])"
                                      << "preferences.android_disallowed_packages[1] 无效";
    QTest::newRow("element blank") << "/android_allowed_packages" << R"(["com.a", "  "])"
                                   << "preferences.android_allowed_packages[1] 不能为空";
    QTest::newRow("element not text") << "/android_disallowed_packages" << "[1]"
                                      << "preferences.android_disallowed_packages[0] 必须是字符串";
    // The length limit is counted in UTF-8 bytes. 255 ASCII bytes pass, while 85 characters of
    // three bytes each plus one ASCII letter make 256 bytes and are refused.
    QTest::newRow("255 bytes pass") << "/android_allowed_packages" << "[\"" + QString(255, 'a') + "\"]" << "";
    QTest::newRow("256 bytes") << "/android_allowed_packages" << "[\"" + QString(85, QChar(0x4e2d)) + "a\"]"
                               << "preferences.android_allowed_packages[0] 无效";
    // Switching the valid object to whitelist while its allowed list is empty is refused.
    QTest::newRow("whitelist without apps") << "/android_per_app_mode" << "\"whitelist\"" << "preferences 白名单模式缺少应用";
    QTest::newRow("entry node not text") << "/entry_node" << "5" << "preferences.entry_node 必须是字符串";
    // Unknown routing and per-app modes name the bad value in the message, while blank ones get
    // the not-empty message instead.
    QTest::newRow("routing mode unknown") << "/routing_mode" << "\"direct\"" << "未知路由模式: direct";
    QTest::newRow("routing mode blank") << "/routing_mode" << "\"\"" << "preferences.routing_mode 不能为空";
    QTest::newRow("lan sharing null") << "/lan_sharing_enabled" << "null" << "preferences.lan_sharing_enabled 必须是布尔值";
}

void ClientPreferencesTest::defects() {
    QFETCH(QString, pointer);
    QFETCH(QString, replacement);
    QFETCH(QString, message);
    // The whole message is compared, which fixes both which defect is reported first and its exact
    // wording.
    const Json object = patched(validPreferences(), pointer, replacement);
    QCOMPARE(preferencesViolation(object), message);
}

QTEST_GUILESS_MAIN(ClientPreferencesTest)
#include "tst_client_preferences.moc"
