/*
 * Tests how failures become the ClientIssue values the client shows. errorCodeAndStage reads a
 * code and a stage out of each error type. classifyErrorCode turns a code, with the error itself
 * as fallback, into one of four categories, and issueFromError joins both with that category's
 * title and recovery from the copy table. The fixed issue factories, operationFailureIssue,
 * displayedIssue and statusErrorText build on the same pieces, and the last tests pin name round
 * trips and equality over every field. Errors travel through data rows as std::exception_ptr made
 * by raised, and most expected issues are built by byCategory from the same copy keys.
 */
#include "common/failures.h"
#include "copy/client_copy.h"
#include "copy/error_classification.h"
#include "copy/operation_issues.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <stdexcept>

using namespace brimlo;

// Registered so QTest data columns can carry exceptions, categories, scopes and optional codes.
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(brimlo::ClientErrorCategory)
Q_DECLARE_METATYPE(brimlo::ClientIssueScope)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace brimlo {
// Readable failure output for QCOMPARE.
char *toString(const ClientIssue &issue) {
    const QString text = QStringLiteral("ClientIssue(%1, %2, \"%3\", \"%4\", \"%5\", %6, %7)")
                             .arg(issue.category(), scopeName(issue.scope()), issue.title(), issue.recovery(),
                                  issue.stage(), retryPolicyName(issue.retryPolicy()),
                                  issue.dismissible() ? QStringLiteral("dismissible") : QStringLiteral("fixed"));
    return qstrdup(text.toUtf8().constData());
}
} // namespace brimlo

namespace {

// Wraps any thrown value, even a plain int, so one column can carry every error kind the
// extraction rows need.
template <typename E>
std::exception_ptr raised(E error) {
    return std::make_exception_ptr(std::move(error));
}

// The input stops right after a key, so the library's parser throws its own parse error, captured
// as a real library exception rather than one built by hand. The nullptr return is reached only if
// parsing succeeds.
std::exception_ptr jsonParseError() {
    try {
        const auto parsed = nlohmann::ordered_json::parse("{\"id\":");
        Q_UNUSED(parsed);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Reads a table text by key, so expected issues follow the table's current wording; an unknown key
// throws as ClientCopy does.
QString copy(const char16_t *key) { return ClientCopy::text(QStringView(key)); }

// Expected issue for a category: title and recovery come from the error_<category> keys. Network
// is retried automatically and the others manually, and every one is dismissible. unknown breaks
// out of the switch to the shared fallback at the end.
ClientIssue byCategory(ClientErrorCategory category, ClientIssueScope scope, const QString &stage) {
    switch (category) {
    case ClientErrorCategory::network:
        return ClientIssue("network", scope, copy(u"error_network"), copy(u"error_network_recovery"), stage,
                           ClientIssueRetryPolicy::automatic, true);
    case ClientErrorCategory::environment:
        return ClientIssue("environment", scope, copy(u"error_environment"), copy(u"error_environment_recovery"),
                           stage, ClientIssueRetryPolicy::manual, true);
    case ClientErrorCategory::service:
        return ClientIssue("service", scope, copy(u"error_service"), copy(u"error_service_recovery"), stage,
                           ClientIssueRetryPolicy::manual, true);
    case ClientErrorCategory::unknown:
        break;
    }
    return ClientIssue("unknown", scope, copy(u"error_unknown"), copy(u"error_unknown_recovery"), stage,
                       ClientIssueRetryPolicy::manual, true);
}

// Mirrors the controller's operation enumeration, to exercise the template overload.
enum class Operation { idle, savingPreferences, switchingRoute, switchingCaptureMode, applyingAndroidProxySettings };

} // namespace

class ClientIssuesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void extraction_data();
    void extraction();
    void classification_data();
    void classification();
    void issueFromError_data();
    void issueFromError();
    void categoryTextsAreTheCopyTexts();
    void tunEnvironmentFailuresHaveTheirOwnTexts_data();
    void tunEnvironmentFailuresHaveTheirOwnTexts();
    void makeIssueKeepsWhatItIsGiven();
    void fixedIssues_data();
    void fixedIssues();
    void operationFailures_data();
    void operationFailures();
    void displayed_data();
    void displayed();
    void statusErrorTextHidesRuntimeText();
    void enumNamesRoundTrip();
    void equalityCoversEveryField();
};

// Rows for each error type. A RuntimeError gives its own code and stage, trimmed of spaces and
// tabs. Exit, launch, identity, authorization URL, timeout and decode errors give a fixed code and
// stage. A platform channel gives its code with only the surrounding spaces removed, keeping its
// case. Errors the extraction does not know give an empty pair, as do a non-exception value and a
// null pointer.
void ClientIssuesTest::extraction_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("stage");

    QTest::newRow("runtime error trimmed") << raised(RuntimeError("x", QString(" route_unreachable "), QString("\tconnect ")))
                                           << "route_unreachable" << "connect";
    QTest::newRow("runtime error without code") << raised(RuntimeError("x")) << "" << "";
    QTest::newRow("runtime error code only") << raised(RuntimeError("x", QString("tun_failed"))) << "tun_failed" << "";
    QTest::newRow("process exit") << raised(RuntimeExitError(3)) << "network" << "process_exit";
    QTest::newRow("launch") << raised(RuntimeLaunchError(2)) << "environment" << "process_start";
    QTest::newRow("device key") << raised(DeviceKeyError("k")) << "environment" << "identity_read";
    QTest::newRow("client environment") << raised(ClientEnvironmentError()) << "environment" << "identity_read";
    QTest::newRow("other identity read") << raised(IdentityReadError("i")) << "environment" << "identity_read";
    QTest::newRow("authorization url") << raised(AuthorizationUrlError()) << "invalid_authorization_url"
                                       << "bootstrap_access";
    // The channel's stage comes from a string 'stage' entry in its details, read from a
    // QVariantMap or a QVariantHash alike. A non-string entry, details that are not a map, and no
    // details all leave the stage empty.
    QTest::newRow("channel with stage") << raised(PlatformChannelError(" PERMISSION_DENIED ", "m",
                                                                       QVariantMap{{"stage", " machine_id "}}))
                                        << "PERMISSION_DENIED" << "machine_id";
    QTest::newRow("channel stage in hash") << raised(PlatformChannelError("e", "m", QVariantHash{{"stage", "s"}}))
                                           << "e" << "s";
    QTest::newRow("channel stage not a string") << raised(PlatformChannelError("e", "m", QVariantMap{{"stage", 7}}))
                                                << "e" << "";
    QTest::newRow("channel details not a map") << raised(PlatformChannelError("e", "m", QString("stage")))
                                               << "e" << "";
    QTest::newRow("channel without details") << raised(PlatformChannelError("e", "m")) << "e" << "";
    QTest::newRow("timeout") << raised(TimeoutError("t")) << "network" << "timeout";
    QTest::newRow("schema") << raised(SchemaError("s")) << "service" << "decode";
    QTest::newRow("format") << raised(FormatError("f")) << "service" << "decode";
    QTest::newRow("json parse") << jsonParseError() << "service" << "decode";
    // A bare TextError counts as a network failure with no stage, unlike StateError,
    // ExternalLinkException and standard exceptions, which give nothing.
    QTest::newRow("bare text") << raised(TextError("boom")) << "network" << "";
    QTest::newRow("state error") << raised(StateError("s")) << "" << "";
    QTest::newRow("external link") << raised(ExternalLinkException(ExternalLinkFailure::unavailable)) << "" << "";
    QTest::newRow("standard exception") << raised(std::runtime_error("r")) << "" << "";
    QTest::newRow("not an exception class") << raised(42) << "" << "";
    QTest::newRow("none") << std::exception_ptr() << "" << "";
}

void ClientIssuesTest::extraction() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, code);
    QFETCH(QString, stage);
    const ErrorCodeAndStage extracted = errorCodeAndStage(error);
    QCOMPARE(extracted.code, code);
    QCOMPARE(extracted.stage, stage);
}

// Codes are trimmed and compared ignoring case, so '  NETWORK ' and 'TUN_START' classify. A rule
// matches its keyword anywhere in the code: connect_refused and upstream_timeout are both network.
void ClientIssuesTest::classification_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<ClientErrorCategory>("category");
    const auto network = ClientErrorCategory::network;
    const auto environment = ClientErrorCategory::environment;
    const auto service = ClientErrorCategory::service;
    const auto unknown = ClientErrorCategory::unknown;

    QTest::newRow("network") << "network" << std::exception_ptr() << network;
    QTest::newRow("upper case and spaces") << "  NETWORK " << std::exception_ptr() << network;
    QTest::newRow("connect") << "connect_refused" << std::exception_ptr() << network;
    QTest::newRow("timeout") << "upstream_timeout" << std::exception_ptr() << network;
    QTest::newRow("route") << "route_unreachable" << std::exception_ptr() << network;
    // The rows named 'X before Y' pin which rule wins when a code holds two keywords. ech_invalid,
    // device_sync_failed and proxy_route_failed all come out network, and invalid_runtime comes
    // out environment.
    QTest::newRow("ech before invalid") << "ech_invalid" << std::exception_ptr() << network;
    QTest::newRow("sync before device") << "device_sync_failed" << std::exception_ptr() << network;
    QTest::newRow("route before proxy") << "proxy_route_failed" << std::exception_ptr() << network;
    QTest::newRow("environment") << "environment" << std::exception_ptr() << environment;
    QTest::newRow("runtime") << "runtime_unavailable" << std::exception_ptr() << environment;
    QTest::newRow("device") << "device_identity_unavailable" << std::exception_ptr() << environment;
    QTest::newRow("tun") << "TUN_START" << std::exception_ptr() << environment;
    QTest::newRow("proxy") << "system_proxy" << std::exception_ptr() << environment;
    QTest::newRow("permission upper case") << "PERMISSION_DENIED" << std::exception_ptr() << environment;
    QTest::newRow("capture") << "capture_mode_locked" << std::exception_ptr() << environment;
    QTest::newRow("runtime before invalid") << "invalid_runtime" << std::exception_ptr() << environment;
    QTest::newRow("service") << "service" << std::exception_ptr() << service;
    QTest::newRow("control") << "control_plane_down" << std::exception_ptr() << service;
    QTest::newRow("response") << "bad_response" << std::exception_ptr() << service;
    QTest::newRow("authorization url") << "invalid_authorization_url" << std::exception_ptr() << service;
    QTest::newRow("access") << "access_denied" << std::exception_ptr() << service;
    // A code that matches no rule, including the empty code and the literal unknown, is unknown
    // unless the error decides. A TimeoutError turns an empty or unmatched code into network, but
    // an explicit matching code such as service still wins over it. A RuntimeError gives no
    // fallback.
    QTest::newRow("empty") << "" << std::exception_ptr() << unknown;
    QTest::newRow("unknown") << "unknown" << std::exception_ptr() << unknown;
    QTest::newRow("unmatched") << "quota_exceeded" << std::exception_ptr() << unknown;
    QTest::newRow("empty code of a timeout") << "" << raised(TimeoutError("t")) << network;
    QTest::newRow("unmatched code of a timeout") << "quota_exceeded" << raised(TimeoutError("t")) << network;
    QTest::newRow("rule before timeout") << "service" << raised(TimeoutError("t")) << service;
    QTest::newRow("empty code of another error") << "" << raised(RuntimeError("r")) << unknown;
}

void ClientIssuesTest::classification() {
    QFETCH(QString, code);
    QFETCH(std::exception_ptr, error);
    QFETCH(ClientErrorCategory, category);
    QCOMPARE(classifyErrorCode(code, error), category);
}

// Rows through the whole path: code and stage from the error (stage trimmed), category from the
// code, texts from the table.
void ClientIssuesTest::issueFromError_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<ClientIssueScope>("scope");
    QTest::addColumn<std::optional<QString>>("codeOverride");
    QTest::addColumn<ClientIssue>("expected");
    const std::optional<QString> none;

    QTest::newRow("runtime route error")
        << raised(RuntimeError("m", QString("route_unreachable"), QString("  connect  "))) << ClientIssueScope::connection
        << none << byCategory(ClientErrorCategory::network, ClientIssueScope::connection, "connect");
    QTest::newRow("runtime error without code")
        << raised(RuntimeError("m")) << ClientIssueScope::startup << none
        << ClientIssue("unknown", ClientIssueScope::startup, QStringLiteral("操作未完成"), QStringLiteral("请重试。"), "",
                       ClientIssueRetryPolicy::manual, true);
    QTest::newRow("permission denied from the host")
        << raised(PlatformChannelError("PERMISSION_DENIED", "m", QVariantMap{{"stage", "read"}}))
        << ClientIssueScope::startup << none
        << byCategory(ClientErrorCategory::environment, ClientIssueScope::startup, "read");
    // An override replaces the error's code for classification only. The stage still comes from
    // the error, so route_unreachable with a service override gives a service issue at stage
    // connect.
    QTest::newRow("override wins, stage stays the error's")
        << raised(RuntimeError("m", QString("route_unreachable"), QString("connect"))) << ClientIssueScope::preferences
        << std::optional<QString>("service")
        << byCategory(ClientErrorCategory::service, ClientIssueScope::preferences, "connect");
    // An empty override still ends as network for a timeout, the same outcome an empty code with a
    // TimeoutError has in classification.
    QTest::newRow("empty override of a timeout")
        << raised(TimeoutError("t")) << ClientIssueScope::observation << std::optional<QString>("")
        << byCategory(ClientErrorCategory::network, ClientIssueScope::observation, "timeout");
    // The schema error's own message is not shown; only the category texts and the decode stage
    // are.
    QTest::newRow("schema error") << raised(SchemaError("host.load_percent 必须是数字")) << ClientIssueScope::observation
                                  << none << byCategory(ClientErrorCategory::service, ClientIssueScope::observation, "decode");
    QTest::newRow("launch failure") << raised(RuntimeLaunchError()) << ClientIssueScope::startup << none
                                    << byCategory(ClientErrorCategory::environment, ClientIssueScope::startup,
                                                  "process_start");
    QTest::newRow("unknown kind") << raised(std::logic_error("l")) << ClientIssueScope::route << none
                                  << byCategory(ClientErrorCategory::unknown, ClientIssueScope::route, "");
}

void ClientIssuesTest::issueFromError() {
    QFETCH(std::exception_ptr, error);
    QFETCH(ClientIssueScope, scope);
    QFETCH(std::optional<QString>, codeOverride);
    QFETCH(ClientIssue, expected);
    QCOMPARE(brimlo::issueFromError(error, scope, codeOverride), expected);
}

// TUN and elevation failures. When the error classifies as environment (through the environment
// code or the tun_capture_unavailable code) and its stage is uac_consent, uac_unavailable,
// tun_device or tun_firewall, the title belongs to that stage instead of the category.
void ClientIssuesTest::tunEnvironmentFailuresHaveTheirOwnTexts_data() {
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("stage");
    QTest::newRow("consent declined") << raised(RuntimeError("m", QString("environment"), QString("uac_consent")))
                                      << QStringLiteral("已取消管理员授权") << "uac_consent";
    QTest::newRow("no way to ask") << raised(RuntimeError("m", QString("environment"), QString("uac_unavailable")))
                                   << QStringLiteral("无法请求管理员授权") << "uac_unavailable";
    QTest::newRow("no tun device")
        << raised(RuntimeError("m", QString("tun_capture_unavailable"), QString("tun_device")))
        << QStringLiteral("系统不支持 TUN 设备") << "tun_device";
    QTest::newRow("firewall") << raised(RuntimeError("m", QString("tun_capture_unavailable"), QString("tun_firewall")))
                              << QStringLiteral("防火墙拦截了 TUN 流量") << "tun_firewall";
    // The stage alone is not enough: a network failure keeps the network texts.
    QTest::newRow("other category") << raised(RuntimeError("m", QString("route_unreachable"), QString("tun_device")))
                                    << QStringLiteral("网络连接失败") << "tun_device";
    // An environment failure at a stage without its own texts keeps the generic environment title
    // that categoryTextsAreTheCopyTexts checks.
    QTest::newRow("other stage") << raised(RuntimeError("m", QString("tun_capture_unavailable"), QString("capture_mode")))
                                 << QStringLiteral("设备环境不兼容") << "capture_mode";
}

// Each failure a user meets in TUN mode says what happened and what to do, from the copy table.
void ClientIssuesTest::tunEnvironmentFailuresHaveTheirOwnTexts() {
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, title);
    QFETCH(QString, stage);
    const ClientIssue issue = brimlo::issueFromError(error, ClientIssueScope::connection);
    QCOMPARE(issue.title(), title);
    QCOMPARE(issue.stage(), stage);
    // Only the titles are pinned here; the recovery just has to be present, and its wording is
    // left to the table.
    QVERIFY(!issue.recovery().isEmpty());
}

// A timeout, a device key error and a format error stand for network, environment and service. The
// network issue is also the one retried automatically.
void ClientIssuesTest::categoryTextsAreTheCopyTexts() {
    // The category wording, checked against the literal texts once.
    const ClientIssue network = brimlo::issueFromError(raised(TimeoutError("t")), ClientIssueScope::connection);
    QCOMPARE(network.title(), QStringLiteral("网络连接失败"));
    QCOMPARE(network.recovery(), QStringLiteral("请检查网络连接后重试。"));
    QCOMPARE(network.retryPolicy(), ClientIssueRetryPolicy::automatic);
    const ClientIssue environment = brimlo::issueFromError(raised(DeviceKeyError("k")), ClientIssueScope::startup);
    QCOMPARE(environment.title(), QStringLiteral("设备环境不兼容"));
    QCOMPARE(environment.recovery(), QStringLiteral("请检查系统权限和网络设置后重试。"));
    const ClientIssue service = brimlo::issueFromError(raised(FormatError("f")), ClientIssueScope::startup);
    QCOMPARE(service.title(), QStringLiteral("服务响应异常"));
    QCOMPARE(service.recovery(), QStringLiteral("请稍后重试。"));
}

// makeIssue takes title, code, scope, recovery, stage, retry policy and dismissible flag, and
// stores the code's category, not the code: ' Route_Down ' is trimmed, matched ignoring case and
// becomes network. When left out, recovery and stage are empty, retry is manual and the issue is
// dismissible; an empty code gives unknown.
void ClientIssuesTest::makeIssueKeepsWhatItIsGiven() {
    const ClientIssue made = makeIssue("T", " Route_Down ", ClientIssueScope::update, "R", "S",
                                       ClientIssueRetryPolicy::never, false);
    QCOMPARE(made, ClientIssue("network", ClientIssueScope::update, "T", "R", "S", ClientIssueRetryPolicy::never, false));
    const ClientIssue defaults = makeIssue("T", "", ClientIssueScope::route);
    QCOMPARE(defaults, ClientIssue("unknown", ClientIssueScope::route, "T", "", "", ClientIssueRetryPolicy::manual, true));
}

// Two kinds of rows: fixed issues with set texts and no error, and factories that take an error
// yet force their own category and scope while keeping the error's stage. A timeout while saving
// preferences is a service issue at stage timeout, and a route error while listing installed apps
// is an environment issue at stage connect.
void ClientIssuesTest::fixedIssues_data() {
    QTest::addColumn<ClientIssue>("actual");
    QTest::addColumn<ClientIssue>("expected");
    using S = ClientIssueScope;
    using P = ClientIssueRetryPolicy;

    // The busy refusal is the only row here that is never retried, and it has scope unknown. The
    // start-up fallback and both quit issues are the only rows that cannot be dismissed.
    QTest::newRow("busy refusal") << busyRefusalIssue()
                                  << ClientIssue("unknown", S::unknown, QStringLiteral("上一个操作尚未完成"),
                                                 QStringLiteral("请等待当前操作结束后再试。"), "", P::never, true);
    QTest::newRow("route entry missing")
        << routeUnusableIssue(RouteProblem::entryMissing)
        << ClientIssue("service", S::route, QStringLiteral("所选入口节点已不在列表中"),
                       QStringLiteral("请重新选择入口节点后再试。"), "", P::manual, true);
    QTest::newRow("route host missing")
        << routeUnusableIssue(RouteProblem::hostMissing)
        << ClientIssue("service", S::route, QStringLiteral("所选落地节点已不在列表中"),
                       QStringLiteral("请重新选择落地节点后再试。"), "", P::manual, true);
    QTest::newRow("route host offline")
        << routeUnusableIssue(RouteProblem::hostOffline)
        << ClientIssue("service", S::route, QStringLiteral("所选落地节点当前不可用"),
                       QStringLiteral("请选择其他在线的落地节点，或稍后再试。"), "", P::manual, true);
    QTest::newRow("start-up fallback") << startupFallbackIssue()
                                       << ClientIssue("service", S::startup, copy(u"error_service"),
                                                      copy(u"error_service_recovery"), "", P::manual, false);
    QTest::newRow("authorization url") << authorizationUrlIssue()
                                       << ClientIssue("service", S::authorization, copy(u"error_service"),
                                                      copy(u"error_service_recovery"), "", P::manual, true);
    QTest::newRow("update page") << updatePageIssue()
                                 << ClientIssue("environment", S::update, QStringLiteral("无法打开更新页面"),
                                                copy(u"update_url_error_recovery"), "external_browser", P::manual, true);
    QTest::newRow("quit network") << quitNetworkIssue()
                                  << ClientIssue("environment", S::shutdown, QStringLiteral("系统网络尚未恢复"),
                                                 copy(u"quit_failure_recovery"), "network_restore", P::manual, false);
    QTest::newRow("quit platform") << quitPlatformIssue()
                                   << ClientIssue("environment", S::shutdown, QStringLiteral("客户端窗口没有关闭"),
                                                  QStringLiteral("系统网络已经恢复。可以继续使用 Brimlo，或重试退出。"),
                                                  "platform_quit", P::manual, false);

    const auto routeError = raised(RuntimeError("m", QString("route_unreachable"), QString("connect")));
    // startupStepIssue keeps the category the error gives by itself (network at stage process_exit
    // for an exit). connectionIssue does the same, and so does observationIssue for a bare
    // TextError.
    QTest::newRow("start-up step") << startupStepIssue(raised(RuntimeExitError(1)))
                                   << byCategory(ClientErrorCategory::network, S::startup, "process_exit");
    QTest::newRow("connection") << connectionIssue(routeError)
                                << byCategory(ClientErrorCategory::network, S::connection, "connect");
    QTest::newRow("preferences save") << preferencesSaveIssue(raised(TimeoutError("t")))
                                      << byCategory(ClientErrorCategory::service, S::preferences, "timeout");
    QTest::newRow("installed apps") << installedAppsIssue(routeError)
                                    << byCategory(ClientErrorCategory::environment, S::preferences, "connect");
    // A failed external link gives no code or stage, and authorizationOpenIssue reports it as
    // environment in authorization scope.
    QTest::newRow("authorization open")
        << authorizationOpenIssue(raised(ExternalLinkException(ExternalLinkFailure::unavailable)))
        << byCategory(ClientErrorCategory::environment, S::authorization, "");
    QTest::newRow("access refresh") << accessRefreshIssue(raised(RuntimeError("m", QString("access_expired"))))
                                    << byCategory(ClientErrorCategory::service, S::authorization, "");
    QTest::newRow("observation") << observationIssue(raised(TextError("runtime said no")))
                                 << byCategory(ClientErrorCategory::network, S::observation, "");
}

void ClientIssuesTest::fixedIssues() {
    QFETCH(ClientIssue, actual);
    QFETCH(ClientIssue, expected);
    QCOMPARE(actual, expected);
}

// The scope follows the operation: switching route gives route scope, the three settings
// operations give preferences, and idle gives unknown. Every operation except switching route
// reports service, and the error's stage apply is kept.
void ClientIssuesTest::operationFailures_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<ClientIssue>("expected");
    // The error's own code says "route"; the operation's override decides the category.
    QTest::newRow("switching route") << int(Operation::switchingRoute)
                                     << byCategory(ClientErrorCategory::network, ClientIssueScope::route, "apply");
    QTest::newRow("saving preferences") << int(Operation::savingPreferences)
                                        << byCategory(ClientErrorCategory::service, ClientIssueScope::preferences, "apply");
    QTest::newRow("switching capture mode")
        << int(Operation::switchingCaptureMode)
        << byCategory(ClientErrorCategory::service, ClientIssueScope::preferences, "apply");
    QTest::newRow("android proxy settings")
        << int(Operation::applyingAndroidProxySettings)
        << byCategory(ClientErrorCategory::service, ClientIssueScope::preferences, "apply");
    QTest::newRow("idle") << int(Operation::idle)
                          << byCategory(ClientErrorCategory::service, ClientIssueScope::unknown, "apply");
}

void ClientIssuesTest::operationFailures() {
    QFETCH(int, operation);
    QFETCH(ClientIssue, expected);
    const auto error = raised(RuntimeError("m", QString("route_changed"), QString("apply")));
    // The column holds an int because the local enum has no registered metatype, so it is cast
    // back before the call.
    QCOMPARE(operationFailureIssue(error, Operation(operation)), expected);
}

// Precedence: an issue in the state is shown unless its scope is shutdown. Otherwise a non-empty
// last error is shown as a manual, dismissible network issue in connection scope with no recovery
// or stage. With neither, nothing is shown.
void ClientIssuesTest::displayed_data() {
    QTest::addColumn<std::optional<ClientIssue>>("stateIssue");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<std::optional<ClientIssue>>("expected");
    const std::optional<ClientIssue> none;
    const auto fromLastError = std::optional<ClientIssue>(
        ClientIssue("network", ClientIssueScope::connection, "网络连接失败", "", "", ClientIssueRetryPolicy::manual, true));
    const auto route = std::optional<ClientIssue>(routeUnusableIssue(RouteProblem::hostOffline));

    QTest::newRow("state issue wins") << route << "网络连接失败" << route;
    QTest::newRow("shutdown issue gives way to last error") << std::optional<ClientIssue>(quitNetworkIssue())
                                                            << "网络连接失败" << fromLastError;
    QTest::newRow("shutdown issue alone shows nothing") << std::optional<ClientIssue>(quitPlatformIssue()) << ""
                                                        << none;
    QTest::newRow("last error alone") << none << "网络连接失败" << fromLastError;
    QTest::newRow("nothing") << none << "" << none;
}

void ClientIssuesTest::displayed() {
    QFETCH(std::optional<ClientIssue>, stateIssue);
    QFETCH(QString, lastError);
    QFETCH(std::optional<ClientIssue>, expected);
    QCOMPARE(displayedIssue(stateIssue, lastError), expected);
}

// Both a raw dial error and a bare code are shown as the generic network title rather than the
// runtime's own text; an empty text stays empty.
void ClientIssuesTest::statusErrorTextHidesRuntimeText() {
    QCOMPARE(statusErrorText(QStringLiteral("dial tcp 10.0.0.1:443: i/o timeout")), QStringLiteral("网络连接失败"));
    QCOMPARE(statusErrorText(QStringLiteral("invalid_response")), QStringLiteral("网络连接失败"));
    QCOMPARE(statusErrorText(QString()), QString());
}

// The loops walk every integer from 0 to the named enumerator, so they cover every value only
// while the enumerators run contiguously from 0 and unknown and never stay last. Names are
// case-sensitive (Network is refused) and the empty name is refused. An issue built with an
// unrecognised category name reports unknown.
void ClientIssuesTest::enumNamesRoundTrip() {
    for (auto value : {ClientErrorCategory::network, ClientErrorCategory::environment, ClientErrorCategory::service,
                       ClientErrorCategory::unknown})
        QCOMPARE(categoryFromName(categoryName(value)), value);
    for (int i = 0; i <= int(ClientIssueScope::unknown); ++i)
        QCOMPARE(scopeFromName(scopeName(ClientIssueScope(i))), ClientIssueScope(i));
    for (int i = 0; i <= int(ClientIssueRetryPolicy::never); ++i)
        QCOMPARE(retryPolicyFromName(retryPolicyName(ClientIssueRetryPolicy(i))), ClientIssueRetryPolicy(i));

    QCOMPARE(categoryName(ClientErrorCategory::environment), QStringLiteral("environment"));
    QCOMPARE(scopeName(ClientIssueScope::observation), QStringLiteral("observation"));
    QCOMPARE(retryPolicyName(ClientIssueRetryPolicy::automatic), QStringLiteral("automatic"));
    QCOMPARE(categoryFromName(u"Network"), std::nullopt);
    QCOMPARE(scopeFromName(u""), std::nullopt);
    QCOMPARE(ClientIssue("bogus", ClientIssueScope::unknown, "", "", "", ClientIssueRetryPolicy::manual, true)
                 .categoryValue(),
             ClientErrorCategory::unknown);
}

// Each variant differs from base in exactly one of the seven fields, taken in constructor order,
// so every field must take part in operator==. The check uses !(==) and so needs no operator!=.
void ClientIssuesTest::equalityCoversEveryField() {
    const ClientIssue base("network", ClientIssueScope::route, "T", "R", "S", ClientIssueRetryPolicy::manual, true);
    QCOMPARE(base, ClientIssue(base));
    const QList<ClientIssue> variants = {
        ClientIssue("service", ClientIssueScope::route, "T", "R", "S", ClientIssueRetryPolicy::manual, true),
        ClientIssue("network", ClientIssueScope::connection, "T", "R", "S", ClientIssueRetryPolicy::manual, true),
        ClientIssue("network", ClientIssueScope::route, "T2", "R", "S", ClientIssueRetryPolicy::manual, true),
        ClientIssue("network", ClientIssueScope::route, "T", "R2", "S", ClientIssueRetryPolicy::manual, true),
        ClientIssue("network", ClientIssueScope::route, "T", "R", "S2", ClientIssueRetryPolicy::manual, true),
        ClientIssue("network", ClientIssueScope::route, "T", "R", "S", ClientIssueRetryPolicy::never, true),
        ClientIssue("network", ClientIssueScope::route, "T", "R", "S", ClientIssueRetryPolicy::manual, false),
    };
    for (const ClientIssue &other : variants)
        QVERIFY(!(base == other));
}

QTEST_GUILESS_MAIN(ClientIssuesTest)
#include "tst_client_issues.moc"
