// The shared member rules: what passes, and the exact path-prefixed message of each defect.

#include "runtime/schemas/schema_rules.h"
#include "schema_fixtures.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace brimlo;
using namespace brimlo::testing;

// Tests the shared schema rules. Each require function checks one JSON value against a kind or an
// integer range and returns the value on success. On failure it raises a schema error whose
// message is the caller's path followed by a fixed suffix per defect. applyRule maps the table's
// rule names onto these functions with a single path, so memberRules can compare every message
// exactly. Further tests cover the order in which requireFields reports missing and unknown
// members, values returned unchanged, non-finite numbers, and the element and member path
// builders.
class SchemaRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memberRules_data();
    void memberRules();
    void requireFieldsOrder_data();
    void requireFieldsOrder();
    void resultsKeepTheValue();
    void nonFiniteNumbersFail();
    void pathsAndCodePoints();
};

namespace {

// The path contains brackets and a space, so the tests show that messages copy the path verbatim
// as a prefix.
const QString path = QStringLiteral("runtime configuration.hosts[2]");

// The rule names are the strings used in memberRules_data. "int>=0" passes only a minimum, and
// "int1..30" passes both inclusive bounds.
void applyRule(const QString &rule, const Json &value) {
    if (rule == QLatin1String("object"))
        requireObject(value, path);
    else if (rule == QLatin1String("array"))
        requireArray(value, path);
    else if (rule == QLatin1String("string"))
        requireString(value, path);
    else if (rule == QLatin1String("notBlank"))
        requireNotBlankString(value, path);
    else if (rule == QLatin1String("bool"))
        requireBool(value, path);
    else if (rule == QLatin1String("int>=0"))
        requireInt(value, path, 0);
    else if (rule == QLatin1String("int1..30"))
        requireInt(value, path, 1, 30);
    else if (rule == QLatin1String("number"))
        requireFiniteNumber(value, path);
    else
        QFAIL("unknown rule in table");
}

} // namespace

void SchemaRulesTest::memberRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    const QString p = path;

    QTest::newRow("object passes") << "object" << "{}" << "";
    QTest::newRow("array is no object") << "object" << "[]" << p + " 必须是对象";
    QTest::newRow("null is no object") << "object" << "null" << p + " 必须是对象";
    QTest::newRow("array passes") << "array" << "[1]" << "";
    QTest::newRow("object is no array") << "array" << "{}" << p + " 必须是数组";
    QTest::newRow("empty string passes") << "string" << "\"\"" << "";
    QTest::newRow("number is no string") << "string" << "1" << p + " 必须是字符串";
    QTest::newRow("null is no string") << "string" << "null" << p + " 必须是字符串";
    // Only strings made entirely of whitespace count as blank, and surrounding spaces are allowed.
    QTest::newRow("padded text is not blank") << "notBlank" << "\" a \"" << "";
    QTest::newRow("spaces are blank") << "notBlank" << "\"  \"" << p + " 不能为空";
    QTest::newRow("tab and newline are blank") << "notBlank" << "\"\\t\\n\"" << p + " 不能为空";
    // The type is checked before blankness, so a non-string reports the string message.
    QTest::newRow("not-blank still wants a string") << "notBlank" << "false" << p + " 必须是字符串";
    QTest::newRow("false passes") << "bool" << "false" << "";
    QTest::newRow("null is no bool") << "bool" << "null" << p + " 必须是布尔值";
    // No coercion happens: a number is not a bool, and quoted digits are not an integer.
    QTest::newRow("0 is no bool") << "bool" << "0" << p + " 必须是布尔值";
    QTest::newRow("zero passes") << "int>=0" << "0" << "";
    // The full signed 64-bit range is accepted, and one past its maximum is reported as out of
    // range rather than as not an integer.
    QTest::newRow("int64 max passes") << "int>=0" << "9223372036854775807" << "";
    QTest::newRow("beyond int64 is out of range") << "int>=0" << "9223372036854775808" << p + " 超出允许范围";
    QTest::newRow("negative is out of range") << "int>=0" << "-1" << p + " 超出允许范围";
    // A number written with a fraction or an exponent is rejected as not an integer even when its
    // value is whole.
    QTest::newRow("fraction is no integer") << "int>=0" << "2.0" << p + " 必须是整数";
    QTest::newRow("exponent is no integer") << "int>=0" << "1e3" << p + " 必须是整数";
    QTest::newRow("text is no integer") << "int>=0" << "\"5\"" << p + " 必须是整数";
    // Both bounds are inclusive: 1 and 30 pass, while 0 and 31 fail.
    QTest::newRow("lower bound passes") << "int1..30" << "1" << "";
    QTest::newRow("upper bound passes") << "int1..30" << "30" << "";
    QTest::newRow("below min") << "int1..30" << "0" << p + " 超出允许范围";
    QTest::newRow("above max") << "int1..30" << "31" << p + " 超出允许范围";
    QTest::newRow("integer is a number") << "number" << "100" << "";
    QTest::newRow("real is a number") << "number" << "-0.5" << "";
    QTest::newRow("text is no number") << "number" << "\"50\"" << p + " 必须是数字";
    QTest::newRow("null is no number") << "number" << "null" << p + " 必须是数字";
}

void SchemaRulesTest::memberRules() {
    QFETCH(QString, rule);
    QFETCH(QString, value);
    QFETCH(QString, message);
    const Json parsed = json(value);
    QCOMPARE(schemaMessage([&] { applyRule(rule, parsed); }), message);
}

void SchemaRulesTest::requireFieldsOrder_data() {
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("message");
    // requireFields is called with required members a and b and optional member c. A present null
    // still counts as present.
    QTest::newRow("all present") << R"({"b": 1, "a": null})" << "";
    QTest::newRow("optional present") << R"({"a": 1, "b": 2, "c": 3})" << "";
    // Missing required members are reported in the order they are listed, not in the object's
    // order.
    QTest::newRow("first missing in listed order") << R"({"c": 1})" << "host 缺少 a";
    QTest::newRow("second missing") << R"({"a": 1})" << "host 缺少 b";
    // Missing members are checked before unknown ones, so x goes unreported while b is absent.
    QTest::newRow("missing wins over stranger") << R"({"x": 1, "a": 1})" << "host 缺少 b";
    // Among several unknown keys, the first one in the object's own order is reported, here z
    // before y.
    QTest::newRow("first stranger in object order") << R"({"z": 1, "a": 1, "b": 1, "y": 2})" << "host 包含未知字段 z";
    QTest::newRow("not an object") << R"([])" << "host 必须是对象";
}

void SchemaRulesTest::requireFieldsOrder() {
    QFETCH(QString, object);
    QFETCH(QString, message);
    const Json parsed = json(object);
    QCOMPARE(schemaMessage([&] { requireFields(parsed, QStringLiteral("host"), {"a", "b"}, {"c"}); }), message);
}

void SchemaRulesTest::resultsKeepTheValue() {
    // The string comes back untrimmed, with its spaces.
    QCOMPARE(requireNotBlankString(json("\" 香港 \""), path), QStringLiteral(" 香港 "));
    QCOMPARE(requireInt(json("-7"), path, -10, 10), qint64(-7));
    // With only a minimum given, no upper bound below the 64-bit maximum applies.
    QCOMPARE(requireInt(json("8640000000000000"), path, 0), qint64(8640000000000000));
    QCOMPARE(requireFiniteNumber(json("42.5"), path), 42.5);
    QCOMPARE(requireBool(json("true"), path), true);
}

void SchemaRulesTest::nonFiniteNumbersFail() {
    // JSON text cannot carry them, but a value built in memory can.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        // The double is assigned straight to a Json value, which JSON text could not produce.
        const Json value = bad;
        QCOMPARE(schemaMessage([&] { requireFiniteNumber(value, QStringLiteral("host.load_percent")); }),
                 QStringLiteral("host.load_percent 必须是有限数字"));
    }
}

void SchemaRulesTest::pathsAndCodePoints() {
    QCOMPARE(elementPath(QStringLiteral("runtime response.traffic_history"), 0),
             QStringLiteral("runtime response.traffic_history[0]"));
    QCOMPARE(memberPath(QStringLiteral("runtime response.connection"), "uptime_seconds"),
             QStringLiteral("runtime response.connection.uptime_seconds"));
    // requireElementObject reports the element path of the failing index, so index 1 here names
    // the 3.
    const Json array = json(R"([{}, 3])");
    QCOMPARE(schemaMessage([&] { requireElementObject(array, 1, QStringLiteral("installed applications")); }),
             QStringLiteral("installed applications[1] 必须是对象"));
    // One emoji is two UTF-16 units but one code point.
    QCOMPARE(codePointCount(QStringLiteral("a😀b")), qsizetype(3));
}

QTEST_GUILESS_MAIN(SchemaRulesTest)
#include "tst_schema_rules.moc"
