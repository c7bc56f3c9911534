// Line framing of the runtime's output: limits, carriage returns, chunk boundaries, UTF-8.

#include "runtime/wire/line_splitter.h"
#include "runtime/wire/utf8_validation.h"
#include "runtime/wire/wire_limits.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

using namespace brimlo;

namespace {

// What splitAll collected: each emitted line copied out, and the message of each FormatError
// caught.
struct Split {
    QByteArrayList lines;
    QStringList errors;
};

// Feeds every chunk, keeps feeding after an error, and records all that comes out.
Split splitAll(const QByteArrayList &chunks, bool endOfStream) {
    LineSplitter splitter;
    Split out;
    // Pulls lines from next until it returns an empty optional. A FormatError ends only this
    // drain, and later chunks are still pushed.
    auto drain = [&](auto next) {
        try {
            // A returned line is a view exposing data() and size(), so it is copied into an owned
            // QByteArray.
            while (auto line = next())
                out.lines.append(QByteArray(line->data(), qsizetype(line->size())));
        } catch (const FormatError &error) {
            out.errors.append(error.message());
        }
    };
    for (const QByteArray &chunk : chunks) {
        splitter.push(chunk);
        drain([&] { return splitter.nextLine(); });
    }
    // finish releases a last line that has no line feed, and reports a fault still open at end of
    // stream.
    if (endOfStream)
        drain([&] { return splitter.finish(); });
    return out;
}

// The messages are compared exactly.
const QString tooLong = QStringLiteral("IPC line exceeds the 4 MiB limit");
const QString badText = QStringLiteral("IPC line is not valid UTF-8");

} // namespace

class WireLineSplitterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void framing_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<bool>("endOfStream");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QString>("error");

        // A line of exactly maxWireLineBytes, the longest allowed, not counting its line feed.
        const QByteArray max(maxWireLineBytes, 'a');

        QTest::newRow("lines in one chunk") << QByteArrayList{"{\"id\":1}\nbb\n\nccc\n"} << false
                                            << QByteArrayList{"{\"id\":1}", "bb", "", "ccc"} << QString();
        QTest::newRow("crlf read as lf") << QByteArrayList{"a\r\nb\r\n"} << false << QByteArrayList{"a", "b"} << QString();
        // Only the CR directly before the LF is removed.
        QTest::newRow("only one cr stripped") << QByteArrayList{"a\r\r\n"} << false << QByteArrayList{"a\r"} << QString();
        QTest::newRow("line of a lone cr") << QByteArrayList{"\r\n"} << false << QByteArrayList{""} << QString();
        QTest::newRow("inner cr kept") << QByteArrayList{"a\rb\n"} << false << QByteArrayList{"a\rb"} << QString();
        QTest::newRow("line across chunks") << QByteArrayList{"ab", "c", "d\ne", "f\n"} << false
                                            << QByteArrayList{"abcd", "ef"} << QString();
        QTest::newRow("crlf across chunks") << QByteArrayList{"ab\r", "\n"} << false << QByteArrayList{"ab"} << QString();
        // The first chunk ends after the lead byte of a three-byte character, so UTF-8 must be
        // judged on the joined line rather than per chunk.
        QTest::newRow("character across chunks") << QByteArrayList{"中\xe6", "\x96\x87\n"} << false
                                                 << QByteArrayList{"中文"} << QString();
        QTest::newRow("last line without lf") << QByteArrayList{"a\nla", "st"} << true << QByteArrayList{"a", "last"} << QString();
        // Without a following LF the CR is kept, because stripping applies only to CR LF.
        QTest::newRow("last line keeps its cr") << QByteArrayList{"last\r"} << true << QByteArrayList{"last\r"} << QString();
        // There is no end of stream, so the partial line stays buffered and is not emitted.
        QTest::newRow("unfinished line waits") << QByteArrayList{"a\npart"} << false << QByteArrayList{"a"} << QString();
        QTest::newRow("empty stream") << QByteArrayList{} << true << QByteArrayList{} << QString();

        QTest::newRow("exactly the limit") << QByteArrayList{max + "\n"} << false << QByteArrayList{max} << QString();
        // Cuts at 1000 and 3,001,000 spread the maximal line over three chunks, and the next line
        // in the same chunk still comes out.
        QTest::newRow("exactly the limit across chunks")
            << QByteArrayList{max.left(1000), max.mid(1000, 3'000'000), max.mid(3'001'000) + "\nnext\n"} << false
            << QByteArrayList{max, "next"} << QString();
        QTest::newRow("exactly the limit as last line") << QByteArrayList{max.left(7), max.mid(7)} << true
                                                        << QByteArrayList{max} << QString();
        // Only one error and no later lines are expected, although splitAll keeps pushing and
        // finishes. A failed splitter therefore emits nothing more and does not throw again.
        QTest::newRow("one byte over, lf in chunk") << QByteArrayList{"ok\n" + max + "b\nafter\n", "more\n"} << true
                                                    << QByteArrayList{"ok"} << tooLong;
        QTest::newRow("one byte over across chunks") << QByteArrayList{max.left(10), max.mid(10) + "b\n", "after\n"} << true
                                                     << QByteArrayList{} << tooLong;
        // The limit is passed before any LF arrives and without end of stream, so the error comes
        // from the length alone.
        QTest::newRow("one byte over before any lf") << QByteArrayList{"ok\n" + max, "b"} << false
                                                     << QByteArrayList{"ok"} << tooLong;
        QTest::newRow("one byte over in a single chunk") << QByteArrayList{max + "b", "\nafter\n"} << false
                                                         << QByteArrayList{} << tooLong;
        // The CR takes the line one byte past the limit, even though it would be stripped.
        QTest::newRow("cr counts toward the limit") << QByteArrayList{max + "\r\n"} << false << QByteArrayList{} << tooLong;

        // Lines before the invalid one are still delivered.
        QTest::newRow("invalid byte") << QByteArrayList{"ok\n\xff\nafter\n", "more\n"} << true
                                      << QByteArrayList{"ok"} << badText;
        // ED A0 80 encodes a surrogate, which UTF-8 forbids. It is caught only once the line is
        // joined across chunks.
        QTest::newRow("surrogate across chunks") << QByteArrayList{"\xed\xa0", "\x80\n"} << false
                                                 << QByteArrayList{} << badText;
        // An incomplete character at end of stream is raised by finish.
        QTest::newRow("truncated last line") << QByteArrayList{"\xe4\xb8"} << true << QByteArrayList{} << badText;
    }

    void framing() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(bool, endOfStream);
        QFETCH(QByteArrayList, lines);
        QFETCH(QString, error);

        const Split out = splitAll(chunks, endOfStream);

        // Every row expects at most one error.
        QCOMPARE(out.errors, error.isEmpty() ? QStringList{} : QStringList{error});
        QCOMPARE(out.lines.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Sizes are checked first, and QVERIFY2 with an index stands in for QCOMPARE, so a
            // failure on multi-megabyte lines does not print their contents.
            QCOMPARE(out.lines[i].size(), lines[i].size());
            QVERIFY2(out.lines[i] == lines[i], qPrintable(QStringLiteral("line %1 differs").arg(i)));
        }
    }

    // Lines inside one chunk are views into it; only a line spanning chunks is copied.
    void linesInsideAChunkAreNotCopied() {
        const QByteArray first("abc\nde");
        const QByteArray second("f\ngh\n");
        LineSplitter splitter;

        splitter.push(first);
        const auto inside = splitter.nextLine();
        QVERIFY(inside);
        // The first line points straight into the pushed chunk's storage.
        QCOMPARE(inside->data(), first.constData());
        // de has no LF yet and stays buffered, which bufferedBytes reports as 2.
        QVERIFY(!splitter.nextLine());
        QCOMPARE(splitter.bufferedBytes(), 2);

        splitter.push(second);
        const auto spanning = splitter.nextLine();
        QVERIFY(spanning);
        // The spanning line joins the buffered de with the f from the second chunk.
        QCOMPARE(QByteArray(spanning->data(), qsizetype(spanning->size())), QByteArray("def"));
        const auto next = splitter.nextLine();
        QVERIFY(next);
        // gh starts after f and its LF, two bytes into the second chunk, and is again a view.
        QCOMPARE(next->data(), second.constData() + 2);
        QCOMPARE(splitter.bufferedBytes(), 0);
    }

    void utf8Validation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");

        const QByteArray ascii("0123456789abcdef");
        QTest::newRow("empty") << QByteArray() << true;
        // An embedded zero byte counts as ordinary ASCII.
        QTest::newRow("ascii with nul") << QByteArray("ab\0cd", 5) << true;
        QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << true;
        QTest::newRow("chinese") << QByteArray("隧道运行时响应") << true;
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
        // ED 9F BF is U+D7FF, the last code point before the surrogate range.
        QTest::newRow("last before surrogates") << QByteArray("\xed\x9f\xbf") << true;
        QTest::newRow("U+FFFF") << QByteArray("\xef\xbf\xbf") << true;
        QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("long mixed") << ascii + "中" + ascii + "\xf0\x9f\x98\x80" + ascii << true;

        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        // C0 and C1 leads can only encode values below 0x80, so they are always overlong.
        QTest::newRow("overlong two bytes") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("overlong C1") << QByteArray("\xc1\xbf") << false;
        // After E0 the second byte must be at least A0. E0 9F BF would encode a value below 0x800.
        QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        // After F0 the second byte must be at least 90, and lower values are overlong.
        QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << false;
        // F4 90 starts a value above U+10FFFF.
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xf5\x80\x80\x80") << false;
        QTest::newRow("FF byte") << QByteArray("\xff") << false;
        QTest::newRow("truncated at end") << ascii + "\xe4\xb8" << false;
        QTest::newRow("ascii where continuation due") << QByteArray("\xe4\x41\xb8") << false;
        // The bad byte sits at offset 21, past a full 16-byte ASCII block.
        QTest::newRow("invalid after a long ascii run") << ascii + ascii.left(5) + "\xbf" + ascii << false;
        QTest::newRow("truncated four bytes after ascii") << ascii + "\xf0\x9f\x98" << false;
        // The ASCII shortcut must not skip over a character that is still open.
        const QByteArray openAcrossAscii = ascii.left(15) + "\xe4" + ascii + "\xb8\x80" + ascii;
        QTest::newRow("character open across an ascii block") << openAcrossAscii << false;

        // Long input is checked in lanes cut at character starts; faults near and across cuts.
        QByteArray chinese;
        // Seven three-byte characters make 21 bytes per pass. 196 passes give 4116 bytes, the
        // first size not below 4096.
        while (chinese.size() < 4096)
            chinese += "隧道运行时响应";
        // 4116 / 4 is 1029, a character start because 1029 is a multiple of 3.
        const qsizetype quarter = chinese.size() / 4;
        QByteArray continuations = chinese;
        // Bytes 1028 to 1032 become continuation bytes, so the run spans the first quarter mark
        // and replaces the lead byte at 1029.
        continuations.replace(quarter - 1, 5, QByteArray(5, '\x80'));
        QByteArray surrogateLate = chinese;
        // Offset 4096 lies inside a character, so the fault sits within the last 20 bytes.
        surrogateLate.replace(chinese.size() - 20, 3, "\xed\xa0\x80");
        QByteArray leadBeforeCut = chinese;
        // 2 * 1029 - 3 is 2055, a whole character. It becomes a, b and an E4 lead at 2057,
        // followed directly by the lead byte at 2058, the half-way mark.
        leadBeforeCut.replace(2 * quarter - 3, 3, "ab\xe4");
        QByteArray longAscii(5000, 'a');
        QTest::newRow("long chinese") << chinese << true;
        QTest::newRow("long ascii then chinese") << longAscii + chinese << true;
        // A two-byte lead is the very last byte, after a long ASCII run.
        QTest::newRow("long ascii, bad last byte") << longAscii + "\xc3" << false;
        QTest::newRow("long, continuation run at a cut") << continuations << false;
        QTest::newRow("long, surrogate in last lane") << surrogateLate << false;
        QTest::newRow("long, lead byte cut off") << leadBeforeCut << false;
        QTest::newRow("long, bad first byte") << "\xff" + chinese << false;
        QTest::newRow("long, character open across ascii") << openAcrossAscii + longAscii << false;
    }

    void utf8Validation() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        // The validator takes a std::string_view over the QByteArray's bytes.
        QCOMPARE(isValidUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size()))), valid);
    }

    // Random mixes of characters and stray bytes, of every length class, judged as Qt's own
    // strict decoder judges them.
    void utf8ValidationAgreesWithQtDecoder() {
        // The first six pieces are valid on their own. The rest are stray bytes or cut sequences
        // that are invalid alone.
        const QList<QByteArray> pieces{"a", "{\"id\":1}", "\xc3\xa9", "中", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
                                       "\x80", "\xbf", "\xc0", "\xe0\x80", "\xed\xa0\x80", "\xf4\x90", "\xff", "\xe4\xb8"};
        QRandomGenerator random(20240601);
        int invalid = 0;
        for (int round = 0; round < 600; ++round) {
            // Half the rounds use lengths below 64, and half use 2000 to 5999 bytes to reach the
            // long-input path.
            const int length = round < 300 ? random.bounded(64) : random.bounded(2000, 6000);
            QByteArrayList parts;
            // Valid pieces are appended until the target length is reached or passed. A length of
            // 0 gives no parts.
            for (qsizetype size = 0; size < length; size += parts.last().size())
                parts.append(pieces[random.bounded(6)]);
            // None, one or two stray pieces; two may pair up into a valid character.
            for (int strays = random.bounded(3); strays > 0; --strays)
                parts.insert(random.bounded(int(parts.size()) + 1), pieces[random.bounded(6, int(pieces.size()))]);
            const QByteArray bytes = parts.join();
            // Qt's decoder is the reference: any error it reports makes the input count as
            // invalid.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder.decode(bytes);
            const bool expected = !decoder.hasError();
            invalid += expected ? 0 : 1;
            QVERIFY2(isValidUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size()))) == expected,
                     bytes.toHex().left(200).constData());
        }
        // Both outcomes are exercised.
        QVERIFY(invalid > 200 && invalid < 500);
    }
};

QTEST_GUILESS_MAIN(WireLineSplitterTest)
#include "tst_wire_line_splitter.moc"
