// The names both programs put on the wire for methods and refusals.

#include "protocol/runtime_error_codes.h"
#include "protocol/runtime_method.h"

#include <QSet>
#include <QTest>

#include <string>

using namespace brimlo;

class ProtocolVocabularyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void methodNamesRoundTrip();
    void errorCodesRoundTrip();
    void foreignNamesAreUnknown_data();
    void foreignNamesAreUnknown();
};

void ProtocolVocabularyTest::methodNamesRoundTrip() {
    QSet<QString> seen;
    for (int i = 0; i <= int(RuntimeMethod::listInstalledApps); ++i) {
        const auto method = RuntimeMethod(i);
        const std::string_view name = methodName(method);
        QVERIFY2(!name.empty(), qPrintable(QString::number(i)));
        QCOMPARE(methodFromName(name), std::optional(method));
        QVERIFY2(!seen.contains(methodText(method)), name.data());
        seen.insert(methodText(method));
    }
    QCOMPARE(methodText(RuntimeMethod::connectionStatus), QLatin1String("connectionStatus"));
}

void ProtocolVocabularyTest::errorCodesRoundTrip() {
    QSet<QString> seen;
    for (int i = 0; i <= int(RuntimeErrorCode::invalidResponseSize); ++i) {
        const auto code = RuntimeErrorCode(i);
        const std::string_view name = errorCodeName(code);
        QVERIFY2(!name.empty(), qPrintable(QString::number(i)));
        QCOMPARE(errorCodeFromName(name), std::optional(code));
        QVERIFY2(!seen.contains(errorCodeText(code)), name.data());
        seen.insert(errorCodeText(code));
        QVERIFY(errorCodeCategory(code) != ClientErrorCategory::unknown);
    }
}

void ProtocolVocabularyTest::foreignNamesAreUnknown_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("other case") << "Initialize";
    QTest::newRow("code with padding") << " invalid_params";
    QTest::newRow("category name") << "network";
}

void ProtocolVocabularyTest::foreignNamesAreUnknown() {
    QFETCH(QString, name);
    const std::string text = name.toStdString();
    QVERIFY(!methodFromName(text));
    QVERIFY(!errorCodeFromName(text));
}

QTEST_GUILESS_MAIN(ProtocolVocabularyTest)
#include "tst_protocol_vocabulary.moc"
