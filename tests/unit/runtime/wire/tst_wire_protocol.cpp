// Requests and responses over in-memory processes: numbering, refusals, matching, strict
// envelopes, time-outs on the fake clock, and what a protocol error does.

#include "common/failures.h"
#include "runtime/wire/wire_limits.h"
#include "runtime/wire/wire_protocol.h"
#include "support/async_test.h"
#include "support/fake_clock.h"

#include <QTest>

#include <memory>

using namespace brimlo;
using brimlo::testing::FakeClock;
using Json = nlohmann::ordered_json;

namespace {

// A WireProcess whose behaviour each public field switches. write throws before it records
// anything, so a refused write leaves writes empty. flush first waits on flushGate while holdFlush
// is set, then throws flushFailure. By that point the write has already been recorded, which is
// why the "flush failed" row expects one write.
class FakeProcess final : public WireProcess {
public:
    bool sink = true;
    bool knownExit = true;
    QString writeFailure;
    QString flushFailure;
    bool holdFlush = false;
    // Completed by a test to release a flush that holdFlush suspended.
    Completion<void> flushGate;
    QByteArrayList writes;

    bool hasInputSink() const override { return sink; }
    void write(QByteArrayView bytes) override {
        if (!writeFailure.isEmpty())
            throw StateError(writeFailure);
        writes.append(bytes.toByteArray());
    }
    QCoro::Task<void> flush() override {
        if (holdFlush)
            co_await flushGate;
        if (!flushFailure.isEmpty())
            throw StateError(flushFailure);
    }
    bool hasKnownExit() const override { return knownExit; }
};

// A WireHost whose current process is whatever current holds. Reassigning current simulates a
// process switch. retireWireProcess records the process and grace period before it may throw, so a
// failed retirement still shows up in retirements.
class FakeHost final : public WireHost {
public:
    std::shared_ptr<FakeProcess> current;
    bool retiring = false;
    bool retireFails = false;
    QList<QPair<WireProcess *, qint64>> retirements;

    WireProcess *currentWireProcess() const override { return current.get(); }
    bool isRetirementUnderWay() const override { return retiring; }
    QCoro::Task<void> retireWireProcess(WireProcess &process, qint64 graceMs) override {
        retirements.append({&process, graceMs});
        if (retireFails)
            throw StateError(QStringLiteral("retirement failed"));
        co_return;
    }
};

// What became of one request.
struct Outcome {
    // Left false by outcomeOf when the task has not settled yet, which separates a pending request
    // from a settled one.
    bool settled = false;
    QString kind; // "value", "RuntimeError", "TimeoutError", "StateError", "InvalidArgumentError", "other"
    QString text; // the value as compact JSON, or the failure's message
    // Filled only for a RuntimeError, from its code and stage.
    std::optional<QString> code;
    std::optional<QString> stage;
};

// Awaits a settled request and records its result or failure; never throws, so runTask()
// can fetch the record (it cannot pass a failure on).
QCoro::Task<Outcome> settle(QCoro::Task<Json> &task) {
    // The catch clauses are tried in order, so the first matching type names the kind. Anything
    // else derived from std::exception becomes "other" with its what() text.
    Outcome outcome;
    outcome.settled = true;
    try {
        const Json value = co_await task;
        outcome.kind = QStringLiteral("value");
        outcome.text = QString::fromStdString(value.dump());
    } catch (const RuntimeError &error) {
        outcome.kind = QStringLiteral("RuntimeError");
        outcome.text = error.message();
        outcome.code = error.code();
        outcome.stage = error.stage();
    } catch (const TimeoutError &error) {
        outcome.kind = QStringLiteral("TimeoutError");
        outcome.text = error.message();
    } catch (const InvalidArgumentError &error) {
        outcome.kind = QStringLiteral("InvalidArgumentError");
        outcome.text = error.message();
    } catch (const StateError &error) {
        outcome.kind = QStringLiteral("StateError");
        outcome.text = error.message();
    } catch (const std::exception &error) {
        outcome.kind = QStringLiteral("other");
        outcome.text = QString::fromUtf8(error.what());
    }
    co_return outcome;
}

Outcome outcomeOf(QCoro::Task<Json> &task) {
    // The coroutine runs only when the task is already ready, so this never waits on the clock or
    // a reply; a pending task yields a default Outcome with settled false.
    if (!task.isReady())
        return {};
    return brimlo::testing::runTask(settle(task));
}

// A channel whose host currently runs one fake process.
struct Rig {
    // Member order matters here. clock and host are declared before wire, which binds both in its
    // initializer, so they are built before wire and destroyed after it.
    FakeClock clock;
    FakeHost host;
    WireProtocol wire{host, clock};
    std::shared_ptr<FakeProcess> process = std::make_shared<FakeProcess>();

    // From the start, the host reports the rig's own process as current, so send() targets the
    // current process unless a test swaps it.
    Rig() { host.current = process; }
    // Settles whatever a test left waiting, so no coroutine outlives the channel.
    ~Rig() { wire.failAllPending(std::make_exception_ptr(StateError(QStringLiteral("test over")))); }

    // The defaults send "status" with no params to rig.process.
    QCoro::Task<Json> send(const QString &method = QStringLiteral("status"), std::optional<Json> params = std::nullopt) {
        return wire.sendRequest(process, method, std::move(params));
    }
    // The line is tagged with the current process unless another one is given; passing an old
    // process simulates output from a replaced process.
    void reply(const QByteArray &line, const WireProcess *from = nullptr) {
        wire.onResponseLine(from ? from : process.get(), std::string_view(line.constData(), std::size_t(line.size())));
    }
};

// Every protocol-error failure text starts with this prefix followed by a detail.
QString protocolError(const QString &detail) { return QStringLiteral("Brimlo native runtime protocol error: ") + detail; }

// The detail reported when a response id matches no waiting request and no remembered timed-out
// request.
const QString unmatched = QStringLiteral("隧道运行时响应 ID 未匹配任何请求");

// Params whose request encodes to exactly limit + extra bytes.
Json paddedParams(qsizetype extra) {
    // The overhead is measured on the exact request that id 1 and method "initialize" produce with
    // an empty pad. For example, extra 0 makes the encoded request exactly maxWireLineBytes long
    // before its lf. This holds only for a first request (id 1) with that method, because a longer
    // id changes the length.
    const qsizetype overhead = qsizetype(std::string(R"({"id":1,"method":"initialize","params":{"pad":""}})").size());
    Json params = Json::object();
    params["pad"] = std::string(std::size_t(maxWireLineBytes - overhead + extra), 'x');
    return params;
}

} // namespace

class WireProtocolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected lines show that absent params encode as an empty object, member order and raw
    // UTF-8 text are kept, numbers, null and true survive unchanged, and the output has no spaces
    // and ends in one lf.
    void encodesRequestsAsOneLine_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("no params") << QStringLiteral("status") << QByteArray()
                                   << QByteArray(R"({"id":1,"method":"status","params":{}})" "\n");
        QTest::newRow("order, utf-8 and numbers kept")
            << QStringLiteral("initialize") << QByteArray(R"({ "z": 1, "a": "中文", "n": {"b": [1, 2.5, null, true]} })")
            << QByteArray(R"({"id":1,"method":"initialize","params":{"z":1,"a":"中文","n":{"b":[1,2.5,null,true]}}})" "\n");
    }

    void encodesRequestsAsOneLine() {
        QFETCH(QString, method);
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, written);

        Rig rig;
        std::optional<Json> parsed;
        if (!params.isEmpty())
            parsed = Json::parse(params.toStdString());
        auto task = rig.send(method, parsed);

        // Exactly one write, sent synchronously. The task stays pending because no reply was
        // given.
        QCOMPARE(rig.process->writes, QByteArrayList{written});
        QVERIFY(!task.isReady());
    }

    void requestOfExactlyTheLimitIsSent() {
        Rig rig;
        // The request is padded to exactly maxWireLineBytes bytes, so the limit itself is allowed.
        auto task = rig.send(QStringLiteral("initialize"), paddedParams(0));

        QCOMPARE(rig.process->writes.size(), 1);
        // The written line is one byte longer than the limit because of the trailing lf.
        QCOMPARE(rig.process->writes[0].size(), maxWireLineBytes + 1);
        QVERIFY(rig.process->writes[0].endsWith("\"}}\n"));
    }

    // The nextId column shows which failures consume an id. A replaced target fails before an id
    // is taken, so the next id is still 1. Every other fault takes id 1 first, so the next id is
    // 2. The writes column is 1 only for the flush failure, because only there had the write
    // already succeeded.
    void localFailures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("writes");
        QTest::addColumn<qint64>("nextId");

        QTest::newRow("replaced process") << QStringLiteral("replaced") << QStringLiteral("StateError") << QStringLiteral("Brimlo 隧道运行时进程已切换，请重试") << 0 << qint64(1);
        QTest::newRow("one byte over the limit") << QStringLiteral("oversized") << QStringLiteral("StateError") << QStringLiteral("Brimlo 隧道运行时请求超过 4 MiB 限制") << 0 << qint64(2);
        QTest::newRow("no input sink") << QStringLiteral("noSink") << QStringLiteral("StateError") << QStringLiteral("Brimlo 隧道运行时输入通道不可用") << 0 << qint64(2);
        QTest::newRow("write refused") << QStringLiteral("write") << QStringLiteral("StateError") << QStringLiteral("pipe closed") << 0 << qint64(2);
        QTest::newRow("flush failed") << QStringLiteral("flush") << QStringLiteral("StateError") << QStringLiteral("pipe broken") << 1 << qint64(2);
        QTest::newRow("params not an object") << QStringLiteral("params") << QStringLiteral("InvalidArgumentError") << QStringLiteral("request parameters must be a JSON object") << 0 << qint64(2);
    }

    void localFailures() {
        QFETCH(QString, fault);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, writes);
        QFETCH(qint64, nextId);

        Rig rig;
        auto target = rig.process;
        std::optional<Json> params;
        // For "replaced", the target is a fresh process the host does not report as current. Every
        // other fault is set on the current process.
        if (fault == QLatin1String("replaced"))
            target = std::make_shared<FakeProcess>();
        else if (fault == QLatin1String("oversized"))
            params = paddedParams(1);
        else if (fault == QLatin1String("noSink"))
            rig.process->sink = false;
        else if (fault == QLatin1String("write"))
            rig.process->writeFailure = QStringLiteral("pipe closed");
        else if (fault == QLatin1String("flush"))
            rig.process->flushFailure = QStringLiteral("pipe broken");
        else if (fault == QLatin1String("params"))
            params = Json::array();

        // outcomeOf only reads ready tasks, so each of these failures must settle during this call
        // without waiting on any timer or reply.
        auto failed = rig.wire.sendRequest(target, QStringLiteral("initialize"), params);
        const Outcome outcome = outcomeOf(failed);
        QVERIFY(outcome.settled);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.text, message);
        // Writes are counted on both processes when the target is not the rig's own.
        QCOMPARE(rig.process->writes.size() + (target != rig.process ? target->writes.size() : 0), writes);
        // No time-out stays armed after a local failure.
        QCOMPARE(rig.clock.pendingTimers(), 0);
        QCOMPARE(rig.wire.nextRequestId(), nextId);

        // The next request carries the next id, whatever happened before.
        *rig.process = FakeProcess();
        auto next = rig.send();
        QCOMPARE(rig.process->writes,
                 QByteArrayList{QByteArray(R"({"id":)") + QByteArray::number(nextId) + R"(,"method":"status","params":{}})" "\n"});
    }

    void idsContinueAcrossProcesses() {
        Rig rig;
        auto first = rig.send();
        // The answer to id 1 settles the first request with the value 1.
        rig.reply(R"({"id":1,"result":1})");
        QCOMPARE(outcomeOf(first).text, QStringLiteral("1"));

        const auto old = rig.process;
        // The process switch below leaves the id counter alone; the new process gets id 2.
        rig.process = std::make_shared<FakeProcess>();
        rig.host.current = rig.process;
        rig.wire.clearTimedOut();
        auto second = rig.send();
        QCOMPARE(rig.process->writes, QByteArrayList{R"({"id":2,"method":"status","params":{}})" "\n"});

        // A request aimed at the replaced process fails and takes no id. Id 2 was the last used,
        // so the next one is still 3.
        auto stale = rig.wire.sendRequest(old, QStringLiteral("status"));
        QCOMPARE(outcomeOf(stale).text, QStringLiteral("Brimlo 隧道运行时进程已切换，请重试"));
        QCOMPARE(rig.wire.nextRequestId(), qint64(3));
    }

    void validResponses_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("stage");

        // A null QString stands for an absent or null member and is compared as std::nullopt
        // below.
        const QString none; // null: member absent or null
        QTest::newRow("null result") << QByteArray(R"({"id":3,"result":null})") << QStringLiteral("value") << QStringLiteral("null") << none << none;
        // The id may come after the result, and the result keeps its own member order in the value
        // text.
        QTest::newRow("object result") << QByteArray(R"({"result":{"b":[1,2.5],"a":"中"},"id":3})") << QStringLiteral("value")
                                       << QStringLiteral(R"({"b":[1,2.5],"a":"中"})") << none << none;
        // A null error_code and error_stage beside a result count as absent rather than as
        // malformed.
        QTest::newRow("result with null error fields")
            << QByteArray(R"({"id":3,"result":0,"error_code":null,"error_stage":null})") << QStringLiteral("value") << QStringLiteral("0") << none << none;
        QTest::newRow("error with null code and stage")
            << QByteArray(R"({"id":3,"error":"failed","error_code":null,"error_stage":null})") << QStringLiteral("RuntimeError") << QStringLiteral("failed")
            << none << none;
        QTest::newRow("error with code") << QByteArray(R"({"id":3,"error":"失败","error_code":"network"})") << QStringLiteral("RuntimeError")
                                         << QStringLiteral("失败") << QStringLiteral("network") << none;
        QTest::newRow("error with code and stage")
            << QByteArray(R"({"id":3,"error":"failed","error_code":"network","error_stage":"connect"})") << QStringLiteral("RuntimeError")
            << QStringLiteral("failed") << QStringLiteral("network") << QStringLiteral("connect");
    }

    // A valid answer settles its own request and leaves the others waiting.
    void validResponses() {
        QFETCH(QByteArray, line);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, code);
        QFETCH(QString, stage);

        Rig rig;
        // Three requests take ids 1, 2 and 3. Every row answers id 3 only.
        auto one = rig.send();
        auto two = rig.send();
        auto three = rig.send();
        rig.reply(line);

        const Outcome outcome = outcomeOf(three);
        QVERIFY(outcome.settled);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.text, text);
        QCOMPARE(outcome.code, code.isNull() ? std::nullopt : std::optional<QString>(code));
        QCOMPARE(outcome.stage, stage.isNull() ? std::nullopt : std::optional<QString>(stage));
        QVERIFY(!one.isReady());
        QVERIFY(!two.isReady());
        // Two timers remain, one for each unanswered request, so the answered request's time-out
        // was cancelled.
        QCOMPARE(rig.clock.pendingTimers(), 2);
        QVERIFY(rig.host.retirements.isEmpty());
    }

    // Answers are matched by id, not by the order in which they arrive.
    void responsesMayComeInAnyOrder() {
        Rig rig;
        auto one = rig.send();
        auto two = rig.send();
        rig.reply(R"({"id":2,"result":"second"})");
        QVERIFY(!one.isReady());
        rig.reply(R"({"id":1,"result":"first"})");
        QCOMPARE(outcomeOf(one).text, QStringLiteral("\"first\""));
        QCOMPARE(outcomeOf(two).text, QStringLiteral("\"second\""));
    }

    void answerDuringFlushIsKept() {
        Rig rig;
        rig.process->holdFlush = true;
        // While the flush is held, the send has not finished, yet the reply to id 1 is already
        // matched. The task settles only after the gate opens.
        auto task = rig.send();
        rig.reply(R"({"id":1,"result":7})");
        QVERIFY(!task.isReady());

        rig.process->flushGate.complete();
        QCOMPARE(outcomeOf(task).text, QStringLiteral("7"));
        // The answered request leaves no time-out behind.
        QCOMPARE(rig.clock.pendingTimers(), 0);
    }

    // Several rows pin the order of the checks: parse, then object, then unknown members, then the
    // result/error structure, and the id last. For example, {"id":0,"jsonrpc":"2.0"} reports the
    // unknown member, and {"id":"3"} reports the structure. The id must be a positive integer; 3.0
    // is rejected even though it is integral. An id above the signed 64-bit range does not count
    // as invalid; it simply matches no request.
    void malformedResponses_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("detail");

        const QString parse = QStringLiteral("无法解析隧道运行时响应：");
        const QString notObject = QStringLiteral("隧道运行时响应不是 JSON 对象");
        const QString unknown = QStringLiteral("隧道运行时响应包含未知字段");
        const QString structure = QStringLiteral("隧道运行时响应结果结构无效");
        const QString badId = QStringLiteral("隧道运行时响应 ID 无效");

        QTest::newRow("empty line") << QByteArray("") << parse;
        QTest::newRow("spaces") << QByteArray("   ") << parse;
        QTest::newRow("truncated json") << QByteArray(R"({"id":3,"result":)") << parse;
        QTest::newRow("array") << QByteArray("[1,2]") << notObject;
        QTest::newRow("number") << QByteArray("3") << notObject;
        QTest::newRow("unknown member") << QByteArray(R"({"id":3,"result":1,"extra":1})") << unknown;
        QTest::newRow("unknown member before bad id") << QByteArray(R"({"id":0,"jsonrpc":"2.0"})") << unknown;
        QTest::newRow("result and error") << QByteArray(R"({"id":3,"result":{},"error":"x"})") << structure;
        QTest::newRow("neither result nor error") << QByteArray(R"({"id":3})") << structure;
        QTest::newRow("structure before bad id") << QByteArray(R"({"id":"3"})") << structure;
        QTest::newRow("null error") << QByteArray(R"({"id":3,"error":null})") << structure;
        QTest::newRow("empty error") << QByteArray(R"({"id":3,"error":""})") << structure;
        QTest::newRow("error not text") << QByteArray(R"({"id":3,"error":5})") << structure;
        QTest::newRow("stage without code") << QByteArray(R"({"id":3,"error":"failed","error_stage":"connect"})") << structure;
        QTest::newRow("stage with null code")
            << QByteArray(R"({"id":3,"error":"failed","error_code":null,"error_stage":"connect"})") << structure;
        QTest::newRow("empty code") << QByteArray(R"({"id":3,"error":"failed","error_code":""})") << structure;
        QTest::newRow("code not text") << QByteArray(R"({"id":3,"error":"failed","error_code":1})") << structure;
        QTest::newRow("empty stage") << QByteArray(R"({"id":3,"error":"failed","error_code":"c","error_stage":""})") << structure;
        QTest::newRow("code with result") << QByteArray(R"({"id":3,"result":1,"error_code":"c"})") << structure;
        QTest::newRow("stage with result") << QByteArray(R"({"id":3,"result":1,"error_stage":"s"})") << structure;
        QTest::newRow("missing id") << QByteArray(R"({"result":1})") << badId;
        QTest::newRow("id 0") << QByteArray(R"({"id":0,"result":1})") << badId;
        QTest::newRow("id -1") << QByteArray(R"({"id":-1,"result":1})") << badId;
        QTest::newRow("id 2.5") << QByteArray(R"({"id":2.5,"result":1})") << badId;
        QTest::newRow("id 3.0") << QByteArray(R"({"id":3.0,"result":1})") << badId;
        QTest::newRow("id text") << QByteArray(R"({"id":"3","result":1})") << badId;
        QTest::newRow("id null") << QByteArray(R"({"id":null,"result":1})") << badId;
        QTest::newRow("unknown id") << QByteArray(R"({"id":99,"result":1})") << unmatched;
        QTest::newRow("id beyond 64 bits signed") << QByteArray(R"({"id":18446744073709551615,"result":1})") << unmatched;
    }

    // A malformed line fails every waiting request, not only the one it names.
    void malformedResponses() {
        QFETCH(QByteArray, line);
        QFETCH(QString, detail);

        Rig rig;
        auto one = rig.send();
        auto two = rig.send(QStringLiteral("stop"));
        auto three = rig.send();
        // Every row is a protocol error, and it fails all three waiters whatever id the line
        // names.
        rig.reply(line);

        for (QCoro::Task<Json> *task : {&one, &two, &three}) {
            const Outcome outcome = outcomeOf(*task);
            QVERIFY(outcome.settled);
            QCOMPARE(outcome.kind, QStringLiteral("StateError"));
            QVERIFY2(outcome.text.startsWith(protocolError(detail)), qPrintable(outcome.text));
            // For a parse failure, the parser's own message follows the detail, so only the prefix
            // is compared exactly.
            if (detail == QStringLiteral("无法解析隧道运行时响应："))
                QVERIFY(outcome.text.size() > protocolError(detail).size()); // the parser's own text follows
            else
                QCOMPARE(outcome.text, protocolError(detail));
        }
        // No timer outlives the failed requests.
        QCOMPARE(rig.clock.pendingTimers(), 0);
        // Exactly one retirement, for the current process, with a grace period of 17'000 ms.
        QCOMPARE(rig.host.retirements, (QList<QPair<WireProcess *, qint64>>{{rig.process.get(), 17'000}}));
    }

    void framingErrorIsAProtocolError() {
        Rig rig;
        auto task = rig.send();
        // The framing error's own message is appended to the framing detail inside the
        // protocol-error text.
        rig.wire.onFramingError(rig.process.get(),
                                std::make_exception_ptr(FormatError(QStringLiteral("IPC line exceeds the 4 MiB limit"))));
        QCOMPARE(outcomeOf(task).text, protocolError(QStringLiteral("隧道运行时响应分帧失败：IPC line exceeds the 4 MiB limit")));
        QCOMPARE(rig.host.retirements.size(), 1);
    }

    void linesOfAReplacedProcessAreIgnored() {
        Rig rig;
        auto task = rig.send();
        const auto old = rig.process;
        rig.process = std::make_shared<FakeProcess>();
        rig.host.current = rig.process;

        // Garbage, a valid answer and a framing error that all name the replaced process must
        // change nothing: no waiter fails, none settles, and nothing is retired.
        rig.reply("garbage", old.get());
        rig.reply(R"({"id":1,"result":"from old"})", old.get());
        rig.wire.onFramingError(old.get(), std::make_exception_ptr(FormatError(QStringLiteral("IPC line is not valid UTF-8"))));
        QVERIFY(!task.isReady());
        QVERIFY(rig.host.retirements.isEmpty());

        // The request sent before the switch is settled by the answer from the process that is now
        // current.
        rig.reply(R"({"id":1,"result":"from new"})");
        QCOMPARE(outcomeOf(task).text, QStringLiteral("\"from new\""));
    }

    // A retirement is requested only when the process has a known exit and no retirement is
    // already under way. A retirement that throws is still recorded, and its failure does not
    // reach the test or break the channel.
    void retirementAfterProtocolError_data() {
        QTest::addColumn<bool>("knownExit");
        QTest::addColumn<bool>("retiring");
        QTest::addColumn<bool>("retireFails");
        QTest::addColumn<bool>("retires");

        QTest::newRow("retired") << true << false << false << true;
        QTest::newRow("failed retirement ignored") << true << false << true << true;
        QTest::newRow("no known exit") << false << false << false << false;
        QTest::newRow("retirement under way") << true << true << false << false;
    }

    void retirementAfterProtocolError() {
        QFETCH(bool, knownExit);
        QFETCH(bool, retiring);
        QFETCH(bool, retireFails);
        QFETCH(bool, retires);

        Rig rig;
        rig.process->knownExit = knownExit;
        rig.host.retiring = retiring;
        rig.host.retireFails = retireFails;
        auto task = rig.send();
        // The reply parses as JSON but is not an object, which is a protocol error.
        rig.reply("[]");

        QCOMPARE(outcomeOf(task).text, protocolError(QStringLiteral("隧道运行时响应不是 JSON 对象")));
        QCOMPARE(rig.host.retirements.size(), retires ? 1 : 0);
        // The channel keeps working for the process that is current next.
        auto next = rig.send();
        // The next request took id 2, and its answer is matched normally after the protocol error.
        rig.reply(R"({"id":2,"result":true})");
        QCOMPARE(outcomeOf(next).text, QStringLiteral("true"));
    }

    // Requests for "stop" time out after 5 s. Requests for "status" and "connect" time out after
    // 30 s.
    void timeouts_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("timeoutMs");
        QTest::newRow("stop") << QStringLiteral("stop") << qint64(5'000);
        QTest::newRow("status") << QStringLiteral("status") << qint64(30'000);
        QTest::newRow("connect") << QStringLiteral("connect") << qint64(30'000);
    }

    void timeouts() {
        QFETCH(QString, method);
        QFETCH(qint64, timeoutMs);

        Rig rig;
        auto task = rig.send(method);
        // One millisecond before the deadline the request is still pending; the last millisecond
        // fires the time-out.
        rig.clock.advance(timeoutMs - 1);
        QVERIFY(!task.isReady());
        rig.clock.advance(1);
        const Outcome outcome = outcomeOf(task);
        QCOMPARE(outcome.kind, QStringLiteral("TimeoutError"));
        QCOMPARE(outcome.text, QStringLiteral("Brimlo 隧道运行时响应超时，请重试"));
    }

    void lateAnswerIsDroppedOnce() {
        Rig rig;
        // Id 1 times out and is remembered as timed out.
        auto late = rig.send(QStringLiteral("stop"));
        rig.clock.advance(5'000);
        QCOMPARE(outcomeOf(late).kind, QStringLiteral("TimeoutError"));

        auto waiting = rig.send();
        // The first late answer to id 1 is dropped silently. The waiting request (id 2) is
        // untouched and nothing is retired.
        rig.reply(R"({"id":1,"result":null})");
        QVERIFY(!waiting.isReady());
        QVERIFY(rig.host.retirements.isEmpty());

        // The same id a second time matches nothing. That makes it a protocol error, which fails
        // the waiting request.
        rig.reply(R"({"id":1,"result":null})");
        QCOMPARE(outcomeOf(waiting).text, protocolError(unmatched));
    }

    void oldestTimedOutIdIsForgotten() {
        Rig rig;
        std::vector<QCoro::Task<Json>> requests;
        // All 257 requests, ids 1 to 257, time out together at 30 s.
        for (int i = 0; i < 257; ++i)
            requests.push_back(rig.send());
        rig.clock.advance(30'000);
        QVERIFY(requests.back().isReady());

        auto waiting = rig.send();
        // The answers to ids 2 and 257 are still remembered, so they are dropped silently and
        // leave request 258 waiting.
        rig.reply(R"({"id":2,"result":null})");
        rig.reply(R"({"id":257,"result":null})");
        QVERIFY(!waiting.isReady());

        // Id 1, the oldest, is no longer remembered, so its answer is unmatched and fails the
        // waiter.
        rig.reply(R"({"id":1,"result":null})");
        QCOMPARE(outcomeOf(waiting).text, protocolError(unmatched));
    }

    void protocolErrorForgetsTimedOutIds() {
        Rig rig;
        auto late = rig.send();
        rig.clock.advance(30'000);
        // The protocol error also forgets id 1, which had timed out. The late answer below is
        // therefore unmatched rather than dropped.
        rig.reply("not json");

        auto waiting = rig.send();
        rig.reply(R"({"id":1,"result":null})");
        QCOMPARE(outcomeOf(waiting).text, protocolError(unmatched));
    }

    void failAllPendingFailsEveryWaiter() {
        Rig rig;
        auto one = rig.send();
        auto two = rig.send(QStringLiteral("stop"));
        // The exit error's message, which carries the exit code 7, reaches every waiter, and their
        // time-outs are cancelled.
        rig.wire.failAllPending(std::make_exception_ptr(RuntimeExitError(7)));

        QCOMPARE(outcomeOf(one).text, QStringLiteral("Brimlo 隧道运行时进程异常退出（7），请重试"));
        QCOMPARE(outcomeOf(two).text, QStringLiteral("Brimlo 隧道运行时进程异常退出（7），请重试"));
        QCOMPARE(rig.clock.pendingTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(WireProtocolTest)
#include "tst_wire_protocol.moc"
