// The `ech_config` object both programs exchange: strict validation, the expiry window and its
// JSON form.

#include "protocol/ech_config.h"
#include "protocol/format_violation.h"
#include "protocol/json_text.h"

#include <QTest>

using namespace brimlo;

namespace {

constexpr qint64 nowMs = 1'800'000'000'000;

// 8 characters, 6 bytes.
const char *const sixBytes = "AQIDBAUG";

Json echObject(const Json &configList, const Json &expiresAt, const Json &queryName = echQueryName) {
    Json object = Json::object();
    object["query_name"] = queryName;
    object["config_list"] = configList;
    object["expires_at"] = expiresAt;
    return object;
}

QString echConfigViolation(const Json &value) {
    try {
        readEchConfig(value, nowMs);
    } catch (const FormatViolation &violation) {
        return violation.message();
    }
    return QStringLiteral("accepted");
}

} // namespace

class EchConfigRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptsValidAndRoundTrips() {
        const Json value = echObject(sixBytes, nowMs + 1000);
        const std::optional<EchConfig> config = readEchConfig(value, nowMs);
        QVERIFY(config);
        QCOMPARE(config->configList, QString::fromLatin1(sixBytes));
        QCOMPARE(config->expiresAt, nowMs + 1000);
        QCOMPARE(echConfigToJson(*config).dump(), value.dump());
    }

    void refusesMalformed_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("message");
        const QString later = QString::number(nowMs + 60000);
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
        QCOMPARE(echConfigViolation(Json::parse(json.toStdString())), message);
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
        const Json value = echObject(sixBytes, nowMs + offset);
        if (outcome == "ECH 配置时间无效") {
            QCOMPARE(echConfigViolation(value), outcome);
            return;
        }
        QCOMPARE(readEchConfig(value, nowMs).has_value(), outcome == "kept");
    }

    void nullGivesNone() {
        QCOMPARE(readEchConfig(Json(nullptr), nowMs), std::nullopt);
    }

    void configListRule_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("valid");
        QTest::newRow("six bytes") << sixBytes << true;
        QTest::newRow("16384 bytes") << QString(21846, 'A') << true;
        QTest::newRow("five bytes") << "AQIDBAU" << false;
        QTest::newRow("padded") << "AQIDBA==" << false;
        QTest::newRow("not canonical") << "AQIDBAUGBx" << false;
        QTest::newRow("empty") << "" << false;
    }

    void configListRule() {
        QFETCH(QString, list);
        QFETCH(bool, valid);
        QCOMPARE(isValidEchConfigList(list), valid);
    }
};

QTEST_GUILESS_MAIN(EchConfigRulesTest)
#include "tst_ech_config_rules.moc"
