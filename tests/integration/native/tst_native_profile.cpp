// brimlo-runtime with a service profile: device authorization through its own local page,
// published updates, offline hosts, slow and failing commands, and a broken profile.

#include "runtime_peer.h"

#include "copy/error_classification.h"
#include "protocol/json_text.h"

#include <QTcpSocket>
#include <sys/stat.h>
#include <QUrl>
#include <QTest>

using namespace brimlo;
using namespace brimlo::native_test;

namespace {

// Drives the runtime with a service profile written as JSON, and checks its answers both over the
// peer channel and over the loopback authorization page it serves. Each test builds a profile
// object and starts a RuntimeUnderTest with it. Most then call initialize and inspect the checked
// reply or the error code, text and stage. httpRequest speaks raw HTTP/1.1 to the page, so a test
// can set or drop the Origin, Host and Sec-Fetch-Site headers itself; HttpReply keeps the status,
// the head up to the blank line, and the body. A profile the runtime refuses ends the process with
// exit code 2 and a reason on standard error.
struct HttpReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// One HTTP/1.1 request to the runtime's loopback page; the server closes after answering. A
// POST carries the page's own origin, as a browser submitting its form does, unless told otherwise.
HttpReply httpRequest(const QUrl &url, const QByteArray &method, std::optional<QByteArray> origin = std::nullopt,
                      std::optional<QByteArray> host = std::nullopt, const QByteArray &fetchSite = {}) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    // A failed connection returns a default HttpReply, so the caller sees status 0 instead of
    // waiting on a socket that never opened.
    if (!socket.waitForConnected(kReplyWaitMs))
        return {};
    const QByteArray ownOrigin = "http://" + url.authority().toUtf8();
    QByteArray head = method + ' ' + url.path().toUtf8() + " HTTP/1.1\r\nHost: " + host.value_or(url.authority().toUtf8()) + "\r\n";
    // The literal "none" means no Origin header is sent at all. Any other value, including "null",
    // is sent as given. A GET never carries an Origin.
    if (method == "POST" && origin.value_or(ownOrigin) != "none")
        head += "Origin: " + origin.value_or(ownOrigin) + "\r\n";
    if (!fetchSite.isEmpty())
        head += "Sec-Fetch-Site: " + fetchSite + "\r\n";
    // Content-Length is 0 because no form fields are sent. Connection: close lets the read loop
    // below end when the server hangs up.
    socket.write(head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    // Reads until the server closes or kReplyWaitMs passes with no new data. The readAll after the
    // loop picks up bytes that arrived together with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kReplyWaitMs))
        raw += socket.readAll();
    raw += socket.readAll();
    // The status is the second space-separated token of the first line, so "HTTP/1.1 403
    // Forbidden" gives 403. A reply with no such token gives 0.
    const QList<QByteArray> statusLine = raw.left(raw.indexOf("\r\n")).split(' ');
    const qsizetype bodyStart = raw.indexOf("\r\n\r\n");
    // The body starts four bytes past the first blank line. With no blank line, the body is empty.
    return {statusLine.value(1).toInt(), raw.left(bodyStart), bodyStart < 0 ? QByteArray() : raw.mid(bodyStart + 4)};
}

} // namespace

// Each private slot is one test. A slot with a matching _data slot runs once per row that the
// _data slot adds.
class NativeProfileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void authorizationIsConfirmedOnTheLocalPage();
    void publishedReleaseSetsTheUpdateLevel_data();
    void publishedReleaseSetsTheUpdateLevel();
    void connectIsRefusedWhenTheChosenHostIsOffline();
    void failingCommandAnswersWithTheProfilesError();
    void slowCommandDoesNotHoldBackOthers();
    void invalidProfileStopsTheRuntime_data();
    void invalidProfileStopsTheRuntime();
    void authorizationPageRefusesFramingAndFloods();
    void hostileProfileFileIsRefusedAtOnce_data();
    void hostileProfileFileIsRefusedAtOnce();
};

// Follows device authorization from start to end: a required state, a renewed link, a series of
// refused confirmations, and one accepted confirmation after which routes appear.
void NativeProfileTest::authorizationIsConfirmedOnTheLocalPage() {
    Json profile = Json::object();
    profile["access"] = {{"state", "required"}, {"retry_after_seconds", 3}};
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));

    const Json init = runtime.peer.call("initialize", initializeParams());
    BRIMLO_CHECKED_REPLY(initial, init.at("result"));
    QCOMPARE(initial.access->phase, ClientAccessPhase::authorizationRequired);
    QCOMPARE(initial.access->retryAfterSeconds, 3);
    QVERIFY(initial.configuration->entryNodes().isEmpty()); // no routes before authorization

    const Json refused = runtime.peer.call("connect");
    QCOMPARE(errorCode(refused), QStringLiteral("authorization_required"));
    // The client files authorization_required under the service category.
    QCOMPARE(classifyErrorCode(errorCode(refused)), ClientErrorCategory::service);

    // refreshAccess hands out a new link; the old one stops working.
    const Json refreshed = runtime.peer.call("refreshAccess");
    BRIMLO_CHECKED_REPLY(renewed, refreshed.at("result"));
    // Each refreshAccess must produce a different URL. The one handed out before then answers 410.
    QVERIFY(renewed.access->authorizationUrl != initial.access->authorizationUrl);
    const QUrl oldLink(initial.access->authorizationUrl);
    const QUrl link(renewed.access->authorizationUrl);
    QCOMPARE(httpRequest(oldLink, "GET").status, 410);

    const HttpReply page = httpRequest(link, "GET");
    QCOMPARE(page.status, 200);
    const QByteArray confirmPath = link.path().toUtf8() + "/confirm";
    // The page's form must post to the link's path plus /confirm. The POSTs below go to that same
    // URL, built from the link.
    QVERIFY(page.body.contains("action=\"" + confirmPath + "\""));

    QUrl confirm = link;
    confirm.setPath(link.path() + QStringLiteral("/confirm"));
    QCOMPARE(httpRequest(confirm, "GET").status, 405); // looking at the link confirms nothing
    // sync shows that the GET left the phase unchanged.
    BRIMLO_CHECKED_REPLY(stillWaiting, runtime.peer.call("sync").at("result"));
    QCOMPARE(stillWaiting.access->phase, ClientAccessPhase::authorizationRequired);

    // Only this page's own origin may confirm: not another site's form, not a rebound name.
    // Each refusal says honestly why on its own page.
    const HttpReply crossSite = httpRequest(confirm, "POST", QByteArray("https://evil.example"));
    QCOMPARE(crossSite.status, 403);
    QVERIFY(crossSite.body.contains("确认未被接受"));
    // A POST with no Origin header is refused as well.
    QCOMPARE(httpRequest(confirm, "POST", QByteArray("none")).status, 403);
    QCOMPARE(httpRequest(confirm, "POST", QByteArray("null")).status, 403); // sandboxed frame
    // A null origin is still refused when Sec-Fetch-Site says cross-site.
    QCOMPARE(httpRequest(confirm, "POST", QByteArray("null"), std::nullopt, "cross-site").status, 403);
    // This request carries the page's own Origin, but its Sec-Fetch-Site of same-site is enough
    // for a refusal.
    QCOMPARE(httpRequest(confirm, "POST", std::nullopt, std::nullopt, "same-site").status, 403); // another port
    // The Origin is correct, but the Host names another name on the same port. This is answered
    // with 421 and its own message, not 403.
    const HttpReply rebound =
        httpRequest(confirm, "POST", std::nullopt, QByteArray("evil.example:") + QByteArray::number(link.port()));
    QCOMPARE(rebound.status, 421);
    QVERIFY(rebound.body.contains("访问地址不正确"));
    // The page itself is also refused to a foreign Host.
    QCOMPARE(httpRequest(link, "GET", std::nullopt, QByteArray("evil.example")).status, 421);
    // A plain GET of the confirm URL shows a page telling the user to confirm on the authorization
    // page.
    QVERIFY(httpRequest(confirm, "GET").body.contains("请在授权页面上确认"));
    // After every refusal above, the phase must still be authorizationRequired.
    BRIMLO_CHECKED_REPLY(notYet, runtime.peer.call("sync").at("result"));
    QCOMPARE(notYet.access->phase, ClientAccessPhase::authorizationRequired);

    // A browser that names no origin for the page's own form ("null") but marks it same-origin.
    QCOMPARE(httpRequest(confirm, "POST", QByteArray("null"), std::nullopt, "same-origin").status, 200);
    BRIMLO_CHECKED_REPLY(ready, runtime.peer.call("sync").at("result"));
    // Only after the accepted confirmation does sync report ready with landing hosts, and connect
    // then succeeds.
    QCOMPARE(ready.access->phase, ClientAccessPhase::ready);
    QVERIFY(!ready.configuration->hosts().isEmpty());
    QVERIFY(runtime.peer.call("connect").contains("result"));
}

// Each row gives the profile's release object and the update level that initialize must report for
// it.
void NativeProfileTest::publishedReleaseSetsTheUpdateLevel_data() {
    QTest::addColumn<QByteArray>("release");
    QTest::addColumn<ClientUpdateLevel>("level");
    QTest::newRow("default") << QByteArray("{}") << ClientUpdateLevel::current;
    QTest::newRow("optional") << QByteArray(R"({"update":"optional"})") << ClientUpdateLevel::available;
    QTest::newRow("required") << QByteArray(R"({"update":"required"})") << ClientUpdateLevel::required;
    // This row has no update member, and it still expects required, from latest_version and
    // minimum_version alone.
    QTest::newRow("explicit versions")
        << QByteArray(R"({"latest_version":"2.0.0","minimum_version":"1.5.0","download_url":"https://example.com/brimlo",)"
                      R"("release_notes":"新版本"})")
        << ClientUpdateLevel::required;
}

void NativeProfileTest::publishedReleaseSetsTheUpdateLevel() {
    QFETCH(QByteArray, release);
    QFETCH(ClientUpdateLevel, level);
    Json profile = Json::object();
    profile["release"] = Json::parse(release.toStdString());
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));

    BRIMLO_CHECKED_REPLY(checked, runtime.peer.call("initialize", initializeParams()).at("result"));
    QCOMPARE(checked.update->level, level);
    // A current version is reported at every level.
    QCOMPARE(checked.update->currentVersion.isEmpty(), false);
    const Json connect = runtime.peer.call("connect");
    // At the required level, connect is refused with its own code. At current and available, it
    // must succeed.
    if (level == ClientUpdateLevel::required) {
        QVERIFY(checked.configuration->hosts().isEmpty()); // a client that must update gets no routes
        QCOMPARE(errorCode(connect), QStringLiteral("access_denied_update_required"));
    } else {
        QVERIFY(connect.contains("result"));
    }
}

// The only landing host is listed but offline, so connect has no host it may use.
void NativeProfileTest::connectIsRefusedWhenTheChosenHostIsOffline() {
    Json profile = Json::object();
    // The host is offline with zero load. It still appears in the configuration, as the next lines
    // check.
    profile["hosts"] = Json::array({{{"name", "香港 01"}, {"slug", "hk-01"}, {"online", false}, {"load_percent", 0}}});
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));
    BRIMLO_CHECKED_REPLY(checked, runtime.peer.call("initialize", initializeParams()).at("result"));
    QCOMPARE(checked.configuration->hosts().size(), 1);
    QVERIFY(!checked.configuration->hosts().first().online);

    const Json refused = runtime.peer.call("connect");
    QCOMPARE(errorCode(refused), QStringLiteral("route_host_offline"));
    // The client counts route_host_offline as a network error.
    QCOMPARE(classifyErrorCode(errorCode(refused)), ClientErrorCategory::network);
    BRIMLO_CHECKED_REPLY(after, runtime.peer.call("connectionStatus").at("result"));
    // A refused connect leaves the tunnel disconnected rather than part-way started.
    QCOMPARE(after.response.status.phase, ConnectionPhase::disconnected);
}

// The profile's failures member maps a command name to the error text, code and stage that the
// command answers with.
void NativeProfileTest::failingCommandAnswersWithTheProfilesError() {
    Json profile = Json::object();
    profile["failures"] = {{"sync", {{"error", "同步失败"}, {"error_code", "device_sync_failed"}, {"error_stage", "sync"}}}};
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));
    const Json failed = runtime.peer.call("sync");
    // All three parts must come back unchanged from the profile.
    QCOMPARE(errorText(failed), QStringLiteral("同步失败"));
    QCOMPARE(errorCode(failed), QStringLiteral("device_sync_failed"));
    QCOMPARE(errorStage(failed), QStringLiteral("sync"));
    QVERIFY(runtime.peer.call("status").contains("result")); // only the named command fails
}

void NativeProfileTest::slowCommandDoesNotHoldBackOthers() {
    Json profile = Json::object();
    // delays_ms holds back sync by 1500 ms.
    profile["delays_ms"] = {{"sync", 1500}};
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));
    QVERIFY(runtime.peer.call("initialize", initializeParams()).contains("result"));
    // Both requests are only sent, not awaited, so they are in flight together.
    const qint64 syncId = runtime.peer.send("sync");
    const qint64 statusId = runtime.peer.send("status");
    // status is answered while sync is still pending. Only after that does sync complete with a
    // result.
    QVERIFY(runtime.peer.reply(statusId).contains("result"));
    QVERIFY(!runtime.peer.hasReply(syncId));
    QVERIFY(runtime.peer.reply(syncId).contains("result"));
}

// Each row is a profile text and a piece of the message that standard error must contain. Most
// pieces name the member path at fault, such as hosts[0].slug.
void NativeProfileTest::invalidProfileStopsTheRuntime_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("message");
    // Fields of a valid landing host. The last two rows append address, method and key to it.
    const QByteArray host = R"("name": "坏", "slug": "hk-01", "online": true, "load_percent": 5)";
    QTest::newRow("host slug") << QByteArray(R"({"hosts": [{"name": "坏", "slug": "Not A Slug", "online": true,
                                             "load_percent": 5}]})")
                               << QByteArray("hosts[0].slug");
    // rc4-md5 is not an accepted method.
    QTest::newRow("unknown method")
        << QByteArray(R"({"entry_nodes": [{"name": "n", "address": "127.0.0.1:9", "method": "rc4-md5",
                                           "key": "s3cret-key"}]})")
        << QByteArray("entry_nodes[0].method");
    // An entry node with a key needs a method, and with method and key it also needs an address.
    QTest::newRow("key without method")
        << QByteArray(R"({"entry_nodes": [{"name": "n", "address": "127.0.0.1:9", "key": "s3cret-key"}]})")
        << QByteArray("method and key go together");
    QTest::newRow("key without address")
        << QByteArray(R"({"entry_nodes": [{"name": "n", "method": "aes-256-gcm", "key": "s3cret-key"}]})")
        << QByteArray("method and key need an address");
    // A landing host that has an address must also have a method and a key.
    QTest::newRow("landing host address without key")
        << (R"({"hosts": [{)" + host + R"(, "address": "127.0.0.1:9"}]})")
        << QByteArray("needs method and key");
    // An empty key is refused and named by its member path.
    QTest::newRow("empty key") << (R"({"hosts": [{)" + host + R"(, "address": "127.0.0.1:9", "method": "aes-256-gcm",
                                   "key": ""}]})")
                               << QByteArray("hosts[0].key");
}

void NativeProfileTest::invalidProfileStopsTheRuntime() {
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, message);
    RuntimeUnderTest runtime;
    // start succeeds because the process does launch. The refusal shows as the process ending on
    // its own.
    QVERIFY(runtime.start(Json::parse(profile.toStdString())));
    QVERIFY(runtime.process.waitForFinished(kReplyWaitMs));
    // Exit code 2 marks a refused profile here and in the profile-file test below.
    QCOMPARE(runtime.process.exitCode(), 2);
    const QByteArray errors = runtime.process.readAllStandardError();
    QVERIFY2(errors.contains(message), errors.constData());
    // The key text from the profile must not appear in the error output.
    QVERIFY(!errors.contains("s3cret-key"));
}

void NativeProfileTest::authorizationPageRefusesFramingAndFloods() {
    Json profile = Json::object();
    profile["access"] = {{"state", "required"}};
    RuntimeUnderTest runtime;
    QVERIFY(runtime.start(profile));
    BRIMLO_CHECKED_REPLY(initial, runtime.peer.call("initialize", initializeParams()).at("result"));
    const QUrl link(initial.access->authorizationUrl);

    const HttpReply page = httpRequest(link, "GET");
    QCOMPARE(page.status, 200);
    // The page must forbid framing, keep the Referer to the same origin, and load nothing through
    // its content policy.
    for (const QByteArray &header : {QByteArray("X-Frame-Options: DENY"), QByteArray("Referrer-Policy: same-origin"),
                                    QByteArray("Content-Security-Policy: default-src 'none'")})
        QVERIFY2(page.head.contains(header), header.constData());

    // A flood of silent connections never locks the page: the page answers while they hold on,
    // and no more of them stay open than the cap.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    // 64 connections that open and then never send a request.
    for (int i = 0; i < 64; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(link.host(), quint16(link.port()));
        QVERIFY(flood.back()->waitForConnected(kReplyWaitMs));
    }
    // The page must still answer while all of them are open.
    QCOMPARE(httpRequest(link, "GET").status, 200);
    // Within kReplyWaitMs the server must close at least 48 of the 64, so at most 16 silent
    // connections stay open.
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(flood.begin(), flood.end(), [](const auto &socket) {
                                 return socket->state() == QAbstractSocket::UnconnectedState;
                             }) >= 64 - 16,
                             kReplyWaitMs);
    // Drops the remaining sockets. The peer channel must still answer afterwards.
    flood.clear();
    QVERIFY(runtime.peer.call("status").contains("result"));
}

void NativeProfileTest::hostileProfileFileIsRefusedAtOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("fifo, which would block a plain open") << QStringLiteral("fifo") << QByteArray("not a regular file");
    // Exactly 4 MiB of '[' stays within the size limit, so the refusal has to come from the
    // nesting depth.
    QTest::newRow("4 MiB of [") << QStringLiteral("nesting") << QByteArray("nested too deeply");
    // One byte past 4 MiB, made of spaces, is refused for its size.
    QTest::newRow("over 4 MiB") << QStringLiteral("oversized") << QByteArray("larger than 4 MiB");
}

void NativeProfileTest::hostileProfileFileIsRefusedAtOnce() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    RuntimeUnderTest runtime;
    if (kind == QLatin1String("fifo")) {
        // Creates a FIFO at the profile path. Opening a FIFO for reading blocks until a writer
        // appears, so the runtime has to refuse it by its file type.
        QCOMPARE(::mkfifo(QFile::encodeName(runtime.profilePath()).constData(), 0600), 0);
        QVERIFY(runtime.startWithProfileAt(runtime.profilePath()));
    } else {
        // 4 << 20 is 4194304 bytes. The oversized case adds one byte.
        const qsizetype size = kind == QLatin1String("nesting") ? (4 << 20) : (4 << 20) + 1;
        QVERIFY(runtime.startWithProfileText(QByteArray(size, kind == QLatin1String("nesting") ? '[' : ' ')));
    }
    // Every case must end the process within kReplyWaitMs with exit code 2.
    QVERIFY(runtime.process.waitForFinished(kReplyWaitMs));
    QCOMPARE(runtime.process.exitCode(), 2);
    const QByteArray errors = runtime.process.readAllStandardError();
    QVERIFY2(errors.contains(reason), errors.constData());
}

// A main without a GUI: the tests need an event loop for sockets and processes, but no widgets.
QTEST_GUILESS_MAIN(NativeProfileTest)
#include "tst_native_profile.moc"
