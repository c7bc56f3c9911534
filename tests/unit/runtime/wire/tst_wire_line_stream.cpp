// The pushed line stream: how it ends, and that a consumer may stop or destroy it mid-chunk.

#include "runtime/wire/line_stream.h"
#include "runtime/wire/wire_limits.h"

#include <QTest>

#include <memory>

using namespace brimlo;

namespace {

struct Recorder {
    QStringList events;

    // Returns the line, error and end callbacks in that order. Each captures this, so the Recorder
    // must outlive any LineStream built from them. In endings() the recorder is declared before
    // the stream, so the stream is destroyed first.
    LineStream::Handlers handlers() {
        // Each event is stored as a tagged string, so a single QStringList comparison checks both
        // what was delivered and in what order.
        return {[this](std::string_view line) { events.append(QStringLiteral("line:") + QString::fromUtf8(line.data(), qsizetype(line.size()))); },
                [this](std::exception_ptr error) { events.append(QStringLiteral("error:") + describeException(error)); },
                [this] { events.append(QStringLiteral("end")); }};
    }
};

} // namespace

class WireLineStreamTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The ending column picks what follows the chunks: "end" calls pushEnd, "error" calls
    // pushError, and "none" calls nothing before the late pushes. In the first row, "b" has no lf
    // and joins the next chunk's "c", so a partial line carries across chunks and pushEnd delivers
    // "bc" without a trailing lf.
    void endings_data() {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("clean end with last line")
            << QByteArrayList{"a\nb", "c"} << QString("end") << QStringList{"line:a", "line:bc", "end"};
        // The malformed bytes on the second line close the stream. The lines "b" and "c" and the
        // requested end are then never delivered, and no "end" event follows the error.
        QTest::newRow("framing error ends the stream")
            << QByteArrayList{"a\n\xc0\xaf\nb\n", "c\n"} << QString("end")
            << QStringList{"line:a", "error:IPC line is not valid UTF-8"};
        // The over-long line has no lf at all, so the error must come from pushBytes itself. No
        // end is pushed for this row.
        QTest::newRow("over-long line fails before its lf")
            << QByteArrayList{"a\n" + QByteArray(maxWireLineBytes + 1, 'x')} << QString("none")
            << QStringList{"line:a", "error:IPC line exceeds the 4 MiB limit"};
        QTest::newRow("source failure passes through")
            << QByteArrayList{"a\nb"} << QString("error") << QStringList{"line:a", "error:connection reset"};
    }

    void endings() {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QString, ending);
        QFETCH(QStringList, events);

        Recorder recorder;
        LineStream stream(recorder.handlers());
        for (const QByteArray &chunk : chunks)
            stream.pushBytes(chunk);
        // The row "none" matches neither branch, so only the late pushes below run after the
        // chunks.
        if (ending == QLatin1String("end"))
            stream.pushEnd();
        else if (ending == QLatin1String("error"))
            stream.pushError(std::make_exception_ptr(TextError(QStringLiteral("connection reset"))));
        // Whatever comes after the stream closed is not delivered.
        stream.pushBytes("late\n");
        // This second end, or an end after an error, must add no further "end" event; the event
        // comparison below catches any extra delivery.
        stream.pushEnd();

        QCOMPARE(recorder.events, events);
        // Every row leaves the stream closed after the late pushes.
        QVERIFY(stream.isClosed());
    }

    void consumerStopsMidChunk_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancel") << false;
        QTest::newRow("destroy") << true;
    }

    // A consumer that retires the process from inside a line callback drops the stream there.
    void consumerStopsMidChunk() {
        QFETCH(bool, destroy);

        QStringList seen;
        std::unique_ptr<LineStream> stream;
        LineStream::Handlers handlers;
        // The stream is stopped on the first line, while pushBytes is still delivering "second"
        // and "third" from the same chunk. Resetting destroys the LineStream from inside its own
        // callback, and neither of the remaining lines may be delivered. No onError handler is
        // set.
        handlers.onLine = [&](std::string_view line) {
            seen.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
            if (destroy)
                stream.reset();
            else
                stream->cancel();
        };
        handlers.onEnd = [&] { seen.append(QStringLiteral("end")); };
        // The stream is assigned only after the handlers exist. The lambdas capture the unique_ptr
        // by reference, so they reach the stream through it when called.
        stream = std::make_unique<LineStream>(std::move(handlers));

        const QByteArray chunk("first\nsecond\nthird\n");
        stream->pushBytes(chunk);
        // After the destroy row, the pointer is null and must not be used.
        if (stream)
            stream->pushEnd();

        // There is no "end" in either row, so a cancelled stream also ignores the later pushEnd.
        QCOMPARE(seen, QStringList{"first"});
        // This confirms that only the destroy row reset the pointer and that cancel left the
        // stream alive.
        QCOMPARE(stream == nullptr, destroy);
    }
};

QTEST_GUILESS_MAIN(WireLineStreamTest)
#include "tst_wire_line_stream.moc"
