// What the HTTP proxy reads: heads, hop-by-hop headers, absolute URLs and where bodies end.

#include "dataplane/proxies/http_message.h"

#include <QTest>

using namespace brimlo::runtime_service::http;

class HttpMessageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chunkedBodies_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("bodyBytes"); // -1: malformed
        QTest::addColumn<bool>("complete");

        QTest::newRow("two chunks and the end") << QByteArray("5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\nNEXT") << 27 << true;
        QTest::newRow("trailer fields") << QByteArray("0\r\nX-Sum: 1\r\nY: 2\r\n\r\nNEXT") << 21 << true;
        QTest::newRow("upper-case hex") << QByteArray("A\r\n0123456789\r\n0\r\n\r\n") << 20 << true;
        QTest::newRow("stops short") << QByteArray("5\r\nhel") << 6 << false;
        QTest::newRow("size line not hex") << QByteArray("g\r\n") << -1 << false;
        QTest::newRow("empty size line") << QByteArray("\r\n") << -1 << false;
        QTest::newRow("data without CRLF after it") << QByteArray("1\r\nab") << -1 << false;
        QTest::newRow("size beyond reason") << QByteArray("fffffffffffffff\r\n") << -1 << false;
    }
    void chunkedBodies() {
        QFETCH(QByteArray, stream);
        QFETCH(int, bodyBytes);
        QFETCH(bool, complete);
        // Byte by byte and all at once must agree: chunk boundaries fall anywhere in reads.
        for (const bool byteByByte : {false, true}) {
            BodyFramer framer = BodyFramer::chunked();
            std::size_t used = 0;
            if (byteByByte) {
                for (qsizetype i = 0; i < stream.size() && !framer.done() && !framer.failed(); ++i)
                    used += framer.consume(stream.constData() + i, 1);
            } else {
                used = framer.consume(stream.constData(), std::size_t(stream.size()));
            }
            if (bodyBytes < 0) {
                QVERIFY(framer.failed());
                continue;
            }
            QVERIFY(!framer.failed());
            QCOMPARE(int(used), bodyBytes);
            QCOMPARE(framer.done(), complete);
        }
    }

    void framing_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("requestWasHead");
        QTest::addColumn<int>("kind"); // BodyFramer::Kind, -1 for a refusal

        const auto kind = [](BodyFramer::Kind k) { return int(k); };
        QTest::newRow("content length") << QByteArray("Content-Length: 10") << 200 << false << kind(BodyFramer::Kind::Length);
        QTest::newRow("chunked") << QByteArray("Transfer-Encoding: gzip, chunked") << 200 << false
                                 << kind(BodyFramer::Kind::Chunked);
        QTest::newRow("neither: until close") << QByteArray("X: y") << 200 << false << kind(BodyFramer::Kind::UntilClose);
        QTest::newRow("no body after HEAD") << QByteArray("Content-Length: 10") << 200 << true << kind(BodyFramer::Kind::None);
        QTest::newRow("no body with 204") << QByteArray("Content-Length: 10") << 204 << false << kind(BodyFramer::Kind::None);
        QTest::newRow("no body with 304") << QByteArray("X: y") << 304 << false << kind(BodyFramer::Kind::None);
        QTest::newRow("lengths that disagree") << QByteArray("Content-Length: 10\r\nContent-Length: 11") << 200 << false
                                               << -1;
        QTest::newRow("length not a number") << QByteArray("Content-Length: 1x") << 200 << false << -1;
    }
    void framing() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        QFETCH(bool, requestWasHead);
        QFETCH(int, kind);
        const auto parsed = parseResponseHead(("HTTP/1.1 " + QByteArray::number(status) + " X\r\n" + head + "\r\n\r\n").toStdString());
        QVERIFY(parsed);
        const auto framer = BodyFramer::forResponse(parsed->headers, status, requestWasHead);
        QCOMPARE(framer ? int(framer->kind()) : -1, kind);
    }

    void requestBodiesNeedAClearFraming() {
        const auto head = [](const char *text) { return parseRequestHead(text)->headers; };
        QCOMPARE(int(BodyFramer::forRequest(head("POST / HTTP/1.1\r\n\r\n"))->kind()), int(BodyFramer::Kind::None));
        // Both framings at once are a smuggling attempt; a coding that is not chunked cannot be delimited.
        QVERIFY(!BodyFramer::forRequest(head("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n")));
        QVERIFY(!BodyFramer::forRequest(head("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n")));
    }

    void hopByHopHeadersAreDropped() {
        const auto parsed = parseRequestHead("GET http://a/ HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, X-Secret\r\n"
                                             "Proxy-Connection: keep-alive\r\nKeep-Alive: 5\r\nProxy-Authorization: b\r\n"
                                             "TE: trailers\r\nX-Secret: 1\r\nAccept: */*\r\nUpgrade: h2c\r\n\r\n");
        QVERIFY(parsed);
        Headers expected{{"Host", "a"}, {"Accept", "*/*"}};
        QCOMPARE(endToEndHeaders(parsed->headers), expected);
    }

    void malformedHeads_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("no version") << QByteArray("GET http://a/\r\n\r\n");
        QTest::newRow("HTTP/2 request line") << QByteArray("GET http://a/ HTTP/2.0\r\n\r\n");
        QTest::newRow("header without colon") << QByteArray("GET http://a/ HTTP/1.1\r\nHost a\r\n\r\n");
        QTest::newRow("folded header") << QByteArray("GET http://a/ HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n");
        QTest::newRow("space before colon") << QByteArray("GET http://a/ HTTP/1.1\r\nHost : a\r\n\r\n");
        QTest::newRow("bare CR") << QByteArray("GET http://a/ HTTP/1.1\r\nX: a\rb\r\n\r\n");
        QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\r\n\r\n");
    }
    void malformedHeads() {
        QFETCH(QByteArray, head);
        QVERIFY(!parseRequestHead(head.toStdString()));
    }

    void absoluteUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");

        QTest::newRow("plain") << "http://example.com/a?b=1" << "example.com" << 80 << "/a?b=1";
        QTest::newRow("port, no path") << "HTTP://example.com:8080" << "example.com" << 8080 << "/";
        QTest::newRow("query only") << "http://example.com?x" << "example.com" << 80 << "/?x";
        QTest::newRow("IPv6 literal") << "http://[::1]:81/x" << "::1" << 81 << "/x";
        QTest::newRow("IPv6 literal, no port") << "http://[::1]/x" << "::1" << 80 << "/x";
        QTest::newRow("https is not forwarded in the clear") << "https://example.com/" << "" << 0 << "";
        QTest::newRow("origin form") << "/index.html" << "" << 0 << "";
        QTest::newRow("user information") << "http://u:p@example.com/" << "" << 0 << "";
        QTest::newRow("port 0") << "http://example.com:0/" << "" << 0 << "";
        QTest::newRow("port 65536") << "http://example.com:65536/" << "" << 0 << "";
    }
    void absoluteUrls() {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, path);
        const auto parsed = parseAbsoluteHttpUrl(url.toStdString());
        QCOMPARE(parsed.has_value(), !host.isEmpty());
        if (!parsed)
            return;
        QCOMPARE(QString::fromStdString(parsed->host), host);
        QCOMPARE(int(parsed->port), port);
        QCOMPARE(QString::fromStdString(parsed->pathAndQuery), path);
    }
};

QTEST_APPLESS_MAIN(HttpMessageTest)
#include "tst_http_message.moc"
