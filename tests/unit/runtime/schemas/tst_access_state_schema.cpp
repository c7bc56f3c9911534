// The bootstrap's own members and its access section, for both access states and both
// update situations.

#include "common/failures.h"
#include "runtime/schemas/access_state_schema.h"
#include "schema_fixtures.h"

#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;


class AccessStateSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statesAreRead();
    void outcomes_data();
    void outcomes();
};

namespace {

// The same address is written into the waiting bootstrap and compared against the parsed
// AccessState.
const QString authorizationUrl = QStringLiteral("https://brimlo.example/authorize?code=XYZ");

// This is the authorization-required shape: runtime is removed, and access is rebuilt with only
// state, a retry delay of 12 and the link, so that each waiting row can break one member of it.
Json waitingBootstrap() {
    Json bootstrap = validBootstrap();
    bootstrap.erase("runtime");
    bootstrap["access"] = Json::object();
    bootstrap["access"]["state"] = "required";
    bootstrap["access"]["retry_after_seconds"] = 12;
    bootstrap["access"]["authorization_url"] = authorizationUrl.toStdString();
    return bootstrap;
}

// "" when it passes, the schema message, or the authorization error marked as such.
QString outcomeOf(const Json &bootstrap, ClientUpdateLevel level) {
    // schemaMessage catches only SchemaError, so an AuthorizationUrlError reaches this handler.
    // The prefix keeps it distinct from a schema message that happens to have the same text.
    try {
        return schemaMessage([&] { parseAccessState(bootstrap, level); });
    } catch (const AuthorizationUrlError &error) {
        return QStringLiteral("AuthorizationUrlError: ") + error.message();
    }
}

} // namespace

void AccessStateSchemaTest::statesAreRead() {
    // The ready reply carries no retry_after_seconds and still reads as 5, the same value as the
    // initial unknown state, while the waiting reply keeps its own 12.
    QCOMPARE(initialAccessState(), (AccessState{ClientAccessPhase::unknown, QString(), 5}));
    QCOMPARE(parseAccessState(validBootstrap(), ClientUpdateLevel::current),
             (AccessState{ClientAccessPhase::ready, QString(), 5}));
    QCOMPARE(parseAccessState(waitingBootstrap(), ClientUpdateLevel::current),
             (AccessState{ClientAccessPhase::authorizationRequired, authorizationUrl, 12}));
}

void AccessStateSchemaTest::outcomes_data() {
    QTest::addColumn<Json>("bootstrap");
    QTest::addColumn<ClientUpdateLevel>("level");
    QTest::addColumn<QString>("message");
    // Each call patches a fresh fixture, so rows never share or accumulate edits.
    const auto ready = [](const char *pointer, const QString &replacement) {
        return patched(validBootstrap(), QLatin1String(pointer), replacement);
    };
    const auto waiting = [](const char *pointer, const QString &replacement) {
        return patched(waitingBootstrap(), QLatin1String(pointer), replacement);
    };
    const auto current = ClientUpdateLevel::current;
    const auto required = ClientUpdateLevel::required;
    // Every link defect (wrong scheme, or over length) yields this one text, so the rows below
    // tell them apart only by their input.
    const QString urlError = QStringLiteral("AuthorizationUrlError: bootstrap.access.authorization_url 无效");
    // The link is padded with 'a' after "&p=" so that it has exactly 2048 or 2049 characters,
    // probing the upper length bound from both sides.
    const QString longUrl = authorizationUrl + QStringLiteral("&p=");

    // Only schema version 2 is accepted. Both neighbours are out of range, while 2.0 fails earlier
    // as a non-integer.
    QTest::newRow("schema version 1") << ready("/schema_version", "1") << current << "bootstrap.schema_version 超出允许范围";
    QTest::newRow("schema version 3") << ready("/schema_version", "3") << current << "bootstrap.schema_version 超出允许范围";
    QTest::newRow("schema version 2.0") << ready("/schema_version", "2.0") << current << "bootstrap.schema_version 必须是整数";
    QTest::newRow("access missing") << ready("/access", "<remove>") << current << "bootstrap 缺少 access";
    QTest::newRow("unknown bootstrap member") << ready("/notice", "\"hi\"") << current << "bootstrap 包含未知字段 notice";
    QTest::newRow("access not an object") << ready("/access", "\"ready\"") << current << "bootstrap.access 必须是对象";
    QTest::newRow("access state missing") << ready("/access", "{}") << current << "bootstrap.access.state 必须是字符串";
    QTest::newRow("access state blank") << ready("/access/state", "\"\"") << current << "bootstrap.access.state 不能为空";
    QTest::newRow("access state unknown") << ready("/access/state", "\"banned\"") << current << "未知授权状态: banned";

    // retry_after_seconds belongs only to the waiting state, so a ready access object that carries
    // it is refused as an unknown member.
    QTest::newRow("ready with a stray access member")
        << ready("/access/retry_after_seconds", "5") << current << "bootstrap.access 包含未知字段 retry_after_seconds";
    // Removing runtime and setting it to null give the same message, so a ready reply needs a real
    // runtime object.
    QTest::newRow("ready without runtime") << ready("/runtime", "<remove>") << current << "bootstrap.runtime 必须是对象";
    QTest::newRow("ready with null runtime") << ready("/runtime", "null") << current << "bootstrap.runtime 必须是对象";
    QTest::newRow("runtime missing hosts") << ready("/runtime/hosts", "<remove>") << current << "bootstrap.runtime 缺少 hosts";
    QTest::newRow("runtime with stranger") << ready("/runtime/x", "1") << current << "bootstrap.runtime 包含未知字段 x";
    // entry_nodes may be left out of runtime without a defect.
    QTest::newRow("runtime without entry nodes") << ready("/runtime/entry_nodes", "<remove>") << current << "";
    // When the client must update, runtime is forbidden rather than required, which is the reverse
    // of the ready case above.
    QTest::newRow("update required, runtime present") << validBootstrap() << required << "必须更新时不能包含 runtime";
    QTest::newRow("update required, no runtime") << ready("/runtime", "<remove>") << required << "";

    QTest::newRow("waiting passes") << waitingBootstrap() << current << "";
    // The waiting state passes whether or not an update is required.
    QTest::newRow("waiting while an update is required") << waitingBootstrap() << required << "";
    // The retry delay must lie in 1..30 seconds inclusive, checked at 0, 1, 30 and 31.
    QTest::newRow("retry after 0") << waiting("/access/retry_after_seconds", "0") << current
                                   << "bootstrap.access.retry_after_seconds 超出允许范围";
    QTest::newRow("retry after 1") << waiting("/access/retry_after_seconds", "1") << current << "";
    QTest::newRow("retry after 30") << waiting("/access/retry_after_seconds", "30") << current << "";
    QTest::newRow("retry after 31") << waiting("/access/retry_after_seconds", "31") << current
                                    << "bootstrap.access.retry_after_seconds 超出允许范围";
    QTest::newRow("waiting without link") << waiting("/access/authorization_url", "<remove>") << current
                                          << "bootstrap.access 缺少 authorization_url";
    QTest::newRow("waiting with blank link") << waiting("/access/authorization_url", "\" \"") << current
                                             << "bootstrap.access.authorization_url 不能为空";
    QTest::newRow("waiting with runtime") << waiting("/runtime", "{}") << current << "等待授权时不能包含 runtime";
    // Both the link and runtime are wrong here. The URL error wins, so the link is validated
    // before runtime's presence is checked.
    QTest::newRow("link checked before runtime")
        << patched(waiting("/runtime", "{}"), QStringLiteral("/access/authorization_url"), QStringLiteral("\"ftp://x.example\""))
        << current << urlError;
    QTest::newRow("plain http link") << waiting("/access/authorization_url", "\"http://brimlo.example/a\"") << current
                                     << urlError;
    QTest::newRow("link of 2048 passes")
        << waiting("/access/authorization_url", '"' + longUrl + QString(2048 - longUrl.size(), 'a') + '"') << current << "";
    QTest::newRow("link of 2049")
        << waiting("/access/authorization_url", '"' + longUrl + QString(2049 - longUrl.size(), 'a') + '"') << current
        << urlError;
}

// Each row compares the full outcome text, and an empty expectation means the bootstrap must pass.
void AccessStateSchemaTest::outcomes() {
    QFETCH(Json, bootstrap);
    QFETCH(ClientUpdateLevel, level);
    QFETCH(QString, message);
    QCOMPARE(outcomeOf(bootstrap, level), message);
}

QTEST_GUILESS_MAIN(AccessStateSchemaTest)
#include "tst_access_state_schema.moc"
