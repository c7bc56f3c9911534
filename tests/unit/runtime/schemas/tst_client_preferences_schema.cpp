// Preferences defects as the client reports them, and the installed applications listed for
// per-application rules.

#include "runtime/schemas/client_preferences_schema.h"
#include "runtime/schemas/installed_application_schema.h"
#include "schema_fixtures.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

class ClientPreferencesSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defectIsASchemaError();
    void installedApplications();
    void installedApplicationDefects_data();
    void installedApplicationDefects();
};

void ClientPreferencesSchemaTest::defectIsASchemaError() {
    // "direct" is refused as a routing mode with a SchemaError, and the same object passes once
    // the mode is "global".
    Json object = json(R"({"entry_node": "", "host_slug": "", "routing_mode": "direct", "lan_sharing_enabled": false,
        "android_per_app_mode": "global", "android_allowed_packages": [], "android_disallowed_packages": []})");
    QCOMPARE(schemaMessage([&] { parseClientPreferences(object); }), QStringLiteral("未知路由模式: direct"));
    object["routing_mode"] = "global";
    QCOMPARE(parseClientPreferences(object).routingMode, brimlo::RoutingMode::global);
}

void ClientPreferencesSchemaTest::installedApplications() {
    // A null is_system reads as false, and a null or absent icon_png gives no icon.
    const QList<InstalledApplication> applications = parseInstalledApplications(json(R"([
        {"package_name": "com.Example.Mail", "name": "Mail 邮件", "is_system": true, "icon_png": null},
        {"package_name": "org.notes", "name": "Notes", "is_system": null}])"));
    QCOMPARE(applications.size(), qsizetype(2));
    QCOMPARE(applications[0].packageName, QStringLiteral("com.Example.Mail"));
    QCOMPARE(applications[0].isSystem, true);
    // The search key is the name, then a newline, then the package name, both lower-cased. "Mail
    // 邮件" and "com.Example.Mail" give "mail 邮件\ncom.example.mail".
    QCOMPARE(applications[0].searchKey, QStringLiteral("mail 邮件\ncom.example.mail"));
    QCOMPARE(applications[1].isSystem, false);
    QVERIFY(!applications[1].iconPng);

    // Bytes can only come from a value built in memory: kept when present, none when empty.
    Json withIcon = json(R"({"package_name": "a.b", "name": "A"})");
    // Parsing JSON text never produces a binary value, so the icon bytes have to be set on the
    // in-memory value.
    withIcon["icon_png"] = Json::binary({0x89, 0x50});
    QCOMPARE(parseInstalledApplication(withIcon).iconPng, std::optional(QByteArray("\x89\x50")));
    // An empty binary value is treated as no icon rather than as an empty byte array.
    withIcon["icon_png"] = Json::binary({});
    QVERIFY(!parseInstalledApplication(withIcon).iconPng);
}

void ClientPreferencesSchemaTest::installedApplicationDefects_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("message");
    QTest::newRow("list not an array") << R"({})" << "installed applications 必须是数组";
    // The first element is valid, so the message indexes the failing element as [1].
    QTest::newRow("element not an object") << R"([{"package_name": "a", "name": "A"}, 7])"
                                           << "installed applications[1] 必须是对象";
    QTest::newRow("name missing") << R"([{"package_name": "a"}])" << "installed application 缺少 name";
    QTest::newRow("unknown member") << R"([{"package_name": "a", "name": "A", "version": 1}])"
                                    << "installed application 包含未知字段 version";
    QTest::newRow("package blank") << R"([{"package_name": " ", "name": "A"}])"
                                   << "installed application.package_name 不能为空";
    QTest::newRow("system flag as text") << R"([{"package_name": "a", "name": "A", "is_system": "no"}])"
                                         << "installed application.is_system 必须是布尔值";
    // Icon data given as text or as an array of numbers is refused, even when those numbers are
    // valid PNG bytes, because only a binary value is accepted.
    QTest::newRow("icon as text") << R"([{"package_name": "a", "name": "A", "icon_png": "iVBOR"}])"
                                  << "installed application.icon_png 必须是二进制数据";
    QTest::newRow("icon as number array") << R"([{"package_name": "a", "name": "A", "icon_png": [137, 80]}])"
                                          << "installed application.icon_png 必须是二进制数据";
}

// The whole list is parsed, so the first defect found inside any element decides the message.
void ClientPreferencesSchemaTest::installedApplicationDefects() {
    QFETCH(QString, reply);
    QFETCH(QString, message);
    const Json value = json(reply);
    QCOMPARE(schemaMessage([&] { parseInstalledApplications(value); }), message);
}

QTEST_GUILESS_MAIN(ClientPreferencesSchemaTest)
#include "tst_client_preferences_schema.moc"
