/*
 * Checks makeHandshakeToken and constantTimeEquals. A deterministic RandomSource stub shows that a
 * token is the unpadded URL-safe base64 of exactly 32 requested bytes. Two tokens from
 * systemRandom are checked for format and for being different. A data table compares byte strings
 * in both argument orders.
 */
#include "runtime/supervisor/handshake_token.h"

#include <QRegularExpression>
#include <QTest>

using namespace brimlo;

namespace {

// Records the requested count and returns bytes 0xF0, 0xF1 and so on. With 32 bytes the char
// conversion wraps, giving 0xF0 to 0xFF and then 0x00 to 0x0F.
class CountingRandom final : public RandomSource {
public:
    QByteArray bytes(int count) override {
        requested = count;
        QByteArray result(count, Qt::Uninitialized);
        for (int index = 0; index < count; ++index)
            result[index] = char(0xF0 + index);
        return result;
    }
    // Stays -1 until bytes is called.
    int requested = -1;
};

} // namespace

class HandshakeTokenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokenIsUnpaddedUrlSafeBase64OfThirtyTwoBytes();
    void systemTokensDiffer();
    void constantTimeComparison_data();
    void constantTimeComparison();
};

void HandshakeTokenTest::tokenIsUnpaddedUrlSafeBase64OfThirtyTwoBytes() {
    CountingRandom random;
    const QByteArray token = makeHandshakeToken(random);
    QCOMPARE(random.requested, 32);
    // 32 bytes are 256 bits. At 6 bits per character that is 42.67, so 43 characters without
    // padding, where padded base64 would need 44.
    QCOMPARE(token.size(), 43);
    // 0xF0.. bytes give '+' and '/' in the standard alphabet; the URL alphabet has '-' and '_'.
    QVERIFY(!token.contains('+') && !token.contains('/') && !token.contains('='));
    // Confirms that the URL alphabet is in use, not merely that the standard symbols are absent.
    QVERIFY(token.contains('-') || token.contains('_'));
    // With AbortOnBase64DecodingErrors any invalid character gives an empty result, so the next
    // check fails rather than comparing partial output.
    const auto decoded = QByteArray::fromBase64Encoding(token, QByteArray::Base64UrlEncoding |
                                                                   QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    // A fresh stub yields the same bytes to compare against.
    QCOMPARE(*decoded, CountingRandom().bytes(32));
}

void HandshakeTokenTest::systemTokensDiffer() {
    // Exactly 43 URL-safe characters, anchored at both ends.
    static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QByteArray first = makeHandshakeToken(systemRandom());
    const QByteArray second = makeHandshakeToken(systemRandom());
    QVERIFY(urlSafe.match(QString::fromLatin1(first)).hasMatch());
    QVERIFY(urlSafe.match(QString::fromLatin1(second)).hasMatch());
    // Two independent 256-bit draws agree with negligible probability.
    QVERIFY(first != second);
}

void HandshakeTokenTest::constantTimeComparison_data() {
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << QByteArray("token\n") << QByteArray("token\n") << true;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("first byte differs") << QByteArray("Token\n") << QByteArray("token\n") << false;
    QTest::newRow("last byte differs") << QByteArray("token\r") << QByteArray("token\n") << false;
    QTest::newRow("prefix is shorter") << QByteArray("token") << QByteArray("token\n") << false;
    // A length of 7 includes the literal's terminating zero byte, so the left side is one byte
    // longer.
    QTest::newRow("trailing zero byte") << QByteArray("token\n", 7) << QByteArray("token\n") << false;
    QTest::newRow("one side empty") << QByteArray() << QByteArray("t") << false;
}

void HandshakeTokenTest::constantTimeComparison() {
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(bool, equal);
    QCOMPARE(constantTimeEquals(left, right), equal);
    // Both argument orders are checked, so neither side is treated as the reference length.
    QCOMPARE(constantTimeEquals(right, left), equal);
}

QTEST_GUILESS_MAIN(HandshakeTokenTest)
#include "tst_handshake_token.moc"
