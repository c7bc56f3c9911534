// Bounded JSON reading: the same document as an unbounded parse for ordinary input, and a
// refusal, with its reason, for input whose shape would cost far more than its size.

#include "common/bounded_json.h"

#include <QTest>

using brimlo::JsonLimits;
using brimlo::parseBoundedJson;
using Json = nlohmann::ordered_json;

namespace {

std::string repeated(const std::string &piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string objectWithKeys(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

std::string nested(std::size_t depth) { return repeated("[", depth) + repeated("]", depth); }

} // namespace

class BoundedJsonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ordinaryDocumentsMatchThePlainParser_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("reply") << QByteArray(R"({"id":3,"result":{"b":1.5,"a":[1,-2,"x",null,true,{}],"c":{"d":[]}}})");
        QTest::newRow("scalar") << QByteArray("42");
        QTest::newRow("unicode") << QByteArray(R"({"名称":"节点 \u00e9"})");
        QTest::newRow("duplicate key, last wins") << QByteArray(R"({"a":1,"a":2})");
        QTest::newRow("depth at the limit") << QByteArray::fromStdString(nested(64));
        QTest::newRow("keys at the limit") << QByteArray::fromStdString(objectWithKeys(256));
    }

    void ordinaryDocumentsMatchThePlainParser() {
        QFETCH(QByteArray, text);
        const Json bounded = parseBoundedJson(text.begin(), text.end());
        QVERIFY(!bounded.is_discarded());
        const Json plain = Json::parse(text.begin(), text.end());
        QCOMPARE(bounded.dump(), plain.dump());
        QCOMPARE(bounded, plain);
    }

    void costlyShapesAreRefused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("4 MiB of [") << QByteArray(4 << 20, '[') << QStringLiteral("nested too deeply");
        QTest::newRow("one level too deep") << QByteArray::fromStdString(nested(65)) << QStringLiteral("nested too deeply");
        QTest::newRow("object with 160,000 keys")
            << QByteArray::fromStdString(objectWithKeys(160000)) << QStringLiteral("too many keys in one object");
        QTest::newRow("many objects, many keys")
            << QByteArray::fromStdString("[" + repeated(objectWithKeys(200) + ",", 400) + "0]")
            << QStringLiteral("too many keys");
        QTest::newRow("two million numbers")
            << QByteArray::fromStdString("[" + repeated("0,", 2000000) + "0]") << QStringLiteral("too many values");
        QTest::newRow("not JSON") << QByteArray("{\"a\":") << QStringLiteral("parse error");
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("\"\xff\"") << QStringLiteral("parse error");
    }

    void costlyShapesAreRefused() {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        std::string why;
        const Json value = parseBoundedJson(text.begin(), text.end(), JsonLimits{}, &why);
        QVERIFY(value.is_discarded());
        QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
    }
};

QTEST_GUILESS_MAIN(BoundedJsonTest)
#include "tst_bounded_json.moc"
