// The ECH configuration: strict validation, its JSON form, and what a reply does to the held one.

#include "common/failures.h"
#include "local/ech_config.h"
#include "support/fake_clock.h"

#include <QtTest>

using namespace brimlo;
using brimlo::testing::FakeClock;

namespace {

// 8 characters, 6 bytes.
const char *const sixBytes = "AQIDBAUG";

Json echObject(const Json &configList, const Json &expiresAt, const Json &queryName = echQueryName) {
    Json object = Json::object();
    object["query_name"] = queryName;
    object["config_list"] = configList;
    object["expires_at"] = expiresAt;
    return object;
}

QString formatMessage(const Json &value, const Clock &clock) {
    try {
        parseEchConfig(value, clock);
    } catch (const FormatError &error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

RuntimeResponse replyWith(std::optional<Json> persistent, bool withBootstrap) {
    RuntimeResponse reply;
    if (persistent)
        reply.persistent = std::make_shared<const Json>(*persistent);
    if (withBootstrap)
        reply.bootstrap = std::make_shared<const Json>(Json::object());
    return reply;
}

} // namespace

class EchConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptsValidAndRoundTrips() {
        FakeClock clock;
        const qint64 now = clock.utcNow().toMSecsSinceEpoch();
        const Json value = echObject(sixBytes, now + 1000);
        const std::optional<EchConfig> config = parseEchConfig(value, clock);
        QVERIFY(config);
        QCOMPARE(config->configList, QString::fromLatin1(sixBytes));
        QCOMPARE(config->expiresAt, now + 1000);
        QCOMPARE(echConfigToJson(*config).dump(), value.dump());
    }

    void refusesMalformed_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("message");
        const QString later = QString::number(FakeClock().utcNow().toMSecsSinceEpoch() + 60000);
        auto object = [&](const QString &list, const QString &expires = QString(), const QString &name = "cloudflare-ech.com") {
            return QStringLiteral(R"({"query_name":"%1","config_list":"%2","expires_at":%3})")
                .arg(name, list, expires.isEmpty() ? later : expires);
        };
        QTest::newRow("not object") << "[]" << "ECH 配置字段无效";
        QTest::newRow("fourth member") << object(sixBytes).replace("}", R"(,"extra":1})") << "ECH 配置字段无效";
        QTest::newRow("missing member") << R"({"query_name":"cloudflare-ech.com","config_list":"AQIDBAUG"})"
                                        << "ECH 配置字段无效";
        QTest::newRow("renamed member")
            << R"({"query_name":"cloudflare-ech.com","config_list":"AQIDBAUG","expires":1})" << "ECH 配置字段无效";
        QTest::newRow("other name") << object(sixBytes, {}, "ech.example.com") << "ECH 配置类型或边界无效";
        QTest::newRow("empty list") << object("") << "ECH 配置类型或边界无效";
        QTest::newRow("list too long") << object(QString(21849, 'A')) << "ECH 配置类型或边界无效";
        QTest::newRow("real expiry") << object(sixBytes, later + ".5") << "ECH 配置类型或边界无效";
        QTest::newRow("text expiry") << object(sixBytes, "\"" + later + "\"") << "ECH 配置类型或边界无效";
        QTest::newRow("padding") << object("AQIDBA==") << "必须使用无填充 base64url 编码";
        QTest::newRow("plus") << object("AQID+AUG") << "必须使用无填充 base64url 编码";
        QTest::newRow("slash") << object("AQID/AUG") << "必须使用无填充 base64url 编码";
        QTest::newRow("stray low bits") << object("AQIDBAUGBx") << "base64url 编码不规范";
        QTest::newRow("five bytes") << object("AQIDBAU") << "ECH 配置大小无效";
        QTest::newRow("over 16384 bytes") << object(QString(21848, 'A')) << "ECH 配置大小无效";
        QTest::newRow("one char too many") << object("AQIDBAUGB") << "base64url 文本无法解码";
    }

    void refusesMalformed() {
        QFETCH(QString, json);
        QFETCH(QString, message);
        FakeClock clock;
        QCOMPARE(formatMessage(Json::parse(json.toStdString()), clock), message);
    }

    void expiryWindow_data() {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("in the past") << qint64(-1) << "none";
        QTest::newRow("now") << qint64(0) << "none";
        QTest::newRow("one ms ahead") << qint64(1) << "kept";
        QTest::newRow("seven days") << qint64(604800000) << "kept";
        QTest::newRow("seven days and one ms") << qint64(604800001) << "ECH 配置时间无效";
    }

    void expiryWindow() {
        QFETCH(qint64, offset);
        QFETCH(QString, outcome);
        FakeClock clock;
        const Json value = echObject(sixBytes, clock.utcNow().toMSecsSinceEpoch() + offset);
        if (outcome == "ECH 配置时间无效") {
            QCOMPARE(formatMessage(value, clock), outcome);
            return;
        }
        QCOMPARE(parseEchConfig(value, clock).has_value(), outcome == "kept");
    }

    void nullGivesNone() {
        QCOMPARE(parseEchConfig(Json(nullptr)), std::nullopt);
    }

    void replyReplacesHeldConfiguration_data() {
        QTest::addColumn<QString>("persistent");
        QTest::addColumn<bool>("withBootstrap");
        QTest::addColumn<QString>("outcome");
        const QString valid = QStringLiteral(R"({"ech_config":{"query_name":"cloudflare-ech.com","config_list":"AQIDBAUH","expires_at":%1}})")
                                  .arg(FakeClock().utcNow().toMSecsSinceEpoch() + 60000);
        const QString invalid = R"({"ech_config":{"query_name":"cloudflare-ech.com","config_list":"AQ","expires_at":1}})";
        QTest::newRow("absent keeps") << "" << false << "held";
        QTest::newRow("valid replaces") << valid << false << "new";
        QTest::newRow("null clears") << R"({"ech_config":null})" << false << "none";
        QTest::newRow("expired clears") << R"({"ech_config":{"query_name":"cloudflare-ech.com","config_list":"AQIDBAUH","expires_at":5}})"
                                        << false << "none";
        QTest::newRow("invalid with bootstrap clears") << invalid << true << "none";
        QTest::newRow("invalid without bootstrap fails") << invalid << false << "ECH 配置大小无效";
        QTest::newRow("missing member without bootstrap") << "{}" << false << "snapshot.persistent 缺少 ech_config";
        QTest::newRow("extra member without bootstrap") << R"({"ech_config":null,"more":1})" << false
                                                        << "snapshot.persistent 包含未知字段 more";
        QTest::newRow("extra member with bootstrap") << R"({"ech_config":null,"more":1})" << true << "none";
    }

    void replyReplacesHeldConfiguration() {
        QFETCH(QString, persistent);
        QFETCH(bool, withBootstrap);
        QFETCH(QString, outcome);
        FakeClock clock;
        const EchConfig held{QStringLiteral("AQIDBAUG"), clock.utcNow().toMSecsSinceEpoch() + 1000};
        const RuntimeResponse reply = replyWith(
            persistent.isEmpty() ? std::nullopt : std::optional<Json>(Json::parse(persistent.toStdString())),
            withBootstrap);
        try {
            const std::optional<EchConfig> result = applyPersistent(reply, held, clock);
            if (outcome == "held")
                QCOMPARE(result, std::optional<EchConfig>(held));
            else if (outcome == "new")
                QCOMPARE(result ? result->configList : QString(), QStringLiteral("AQIDBAUH"));
            else
                QCOMPARE(outcome, result ? QStringLiteral("some") : QStringLiteral("none"));
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), outcome);
        }
    }
};

QTEST_GUILESS_MAIN(EchConfigTest)
#include "tst_ech_config.moc"
