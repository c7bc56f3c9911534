// The held ECH configuration: read at the clock's time, malformed input as a format error, and
// what a reply does to the held one.

#include "common/failures.h"
#include "local/ech_config.h"
#include "support/fake_clock.h"
#include "protocol/json_text.h"

#include <QTest>

using namespace brimlo;
using brimlo::testing::FakeClock;

namespace {

// 8 characters, 6 bytes.
const char *const sixBytes = "AQIDBAUG";

// Builds the three members parseEchConfig reads; the query name defaults to echQueryName, so only
// a row that varies it passes another.
Json echObject(const Json &configList, const Json &expiresAt, const Json &queryName = echQueryName) {
    Json object = Json::object();
    object["query_name"] = queryName;
    object["config_list"] = configList;
    object["expires_at"] = expiresAt;
    return object;
}

// Runs parseEchConfig and returns the FormatError's message if it throws, or "accepted" if it
// returns, so one QCOMPARE covers both outcomes; any other exception type propagates and fails the
// test.
QString formatMessage(const Json &value, const Clock &clock) {
    try {
        parseEchConfig(value, clock);
    } catch (const FormatError &error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

// A nullopt persistent leaves reply.persistent unset, which the "absent keeps" row uses; otherwise
// the JSON is copied into a shared const Json. withBootstrap attaches a default Bootstrap, which
// decides whether a bad persistent member clears the configuration or throws.
RuntimeResponse replyWith(std::optional<Json> persistent, bool withBootstrap) {
    RuntimeResponse reply;
    if (persistent)
        reply.persistent = std::make_shared<const Json>(*persistent);
    if (withBootstrap)
        reply.bootstrap = Bootstrap{};
    return reply;
}

} // namespace

class EchConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void malformedIsAFormatError() {
        FakeClock clock;
        // The value carries trailing "=" padding while its expiry is a second ahead, so the
        // encoding is the only thing left to reject.
        const Json value = echObject("AQIDBA==", clock.utcNow().toMSecsSinceEpoch() + 1000);
        QCOMPARE(formatMessage(value, clock), QStringLiteral("必须使用无填充 base64url 编码"));
    }

    // Expiry is read from the clock passed in, not the wall clock: expires_at of now + 1 still
    // yields a configuration, and expires_at equal to now yields none, so a configuration lives
    // only while now is strictly before expires_at.
    void expiryIsJudgedAtTheClocksTime() {
        FakeClock clock;
        const qint64 now = clock.utcNow().toMSecsSinceEpoch();
        QVERIFY(parseEchConfig(echObject(sixBytes, now + 1), clock));
        QVERIFY(!parseEchConfig(echObject(sixBytes, now), clock));
    }

    void replyReplacesHeldConfiguration_data() {
        QTest::addColumn<QString>("persistent");
        QTest::addColumn<bool>("withBootstrap");
        QTest::addColumn<QString>("outcome");
        // The expiry is a minute past a fresh FakeClock's time; this holds only while every new
        // FakeClock starts at the same instant as the one made in the test function.
        const QString valid = QStringLiteral(R"({"ech_config":{"query_name":"cloudflare-ech.com","config_list":"AQIDBAUH","expires_at":%1}})")
                                  .arg(FakeClock().utcNow().toMSecsSinceEpoch() + 60000);
        // Its two-character config_list is what the "invalid" rows reject, with the size message
        // shown below.
        const QString invalid = R"({"ech_config":{"query_name":"cloudflare-ech.com","config_list":"AQ","expires_at":1}})";
        QTest::newRow("absent keeps") << "" << false << "held";
        QTest::newRow("valid replaces") << valid << false << "new";
        QTest::newRow("null clears") << R"({"ech_config":null})" << false << "none";
        // Otherwise valid, but expires_at 5 is long before the clock's time, so it clears the held
        // value rather than throwing.
        QTest::newRow("expired clears") << R"({"ech_config":{"query_name":"cloudflare-ech.com","config_list":"AQIDBAUH","expires_at":5}})"
                                        << false << "none";
        QTest::newRow("invalid with bootstrap clears") << invalid << true << "none";
        QTest::newRow("invalid without bootstrap fails") << invalid << false << "ECH 配置大小无效";
        // Without bootstrap, a persistent object lacking ech_config is a format error naming the
        // member; the "absent keeps" row differs because there the whole persistent member is
        // missing.
        QTest::newRow("missing member without bootstrap") << "{}" << false << "snapshot.persistent 缺少 ech_config";
        QTest::newRow("extra member without bootstrap") << R"({"ech_config":null,"more":1})" << false
                                                        << "snapshot.persistent 包含未知字段 more";
        // With bootstrap the same unknown member is tolerated, and the null ech_config clears.
        QTest::newRow("extra member with bootstrap") << R"({"ech_config":null,"more":1})" << true << "none";
    }

    void replyReplacesHeldConfiguration() {
        QFETCH(QString, persistent);
        QFETCH(bool, withBootstrap);
        QFETCH(QString, outcome);
        FakeClock clock;
        // The held configuration is good for one more second, so "held" rows can compare the whole
        // value.
        const EchConfig held{QStringLiteral("AQIDBAUG"), clock.utcNow().toMSecsSinceEpoch() + 1000};
        const RuntimeResponse reply = replyWith(
            persistent.isEmpty() ? std::nullopt : std::optional<Json>(Json::parse(persistent.toStdString())),
            withBootstrap);
        try {
            const std::optional<EchConfig> result = applyPersistent(reply, held, clock);
            // "held" demands the held value back; "new" checks only config_list; any other outcome
            // is compared against "some" or "none", so a row expecting an error message fails here
            // if nothing was thrown.
            if (outcome == "held")
                QCOMPARE(result, std::optional<EchConfig>(held));
            else if (outcome == "new")
                QCOMPARE(result ? result->configList : QString(), QStringLiteral("AQIDBAUH"));
            else
                QCOMPARE(outcome, result ? QStringLiteral("some") : QStringLiteral("none"));
        } catch (const FormatError &error) {
            // A throw must match the outcome text exactly, so a row expecting "none" fails here if
            // applyPersistent throws.
            QCOMPARE(error.message(), outcome);
        }
    }
};

QTEST_GUILESS_MAIN(EchConfigTest)
#include "tst_ech_config.moc"
