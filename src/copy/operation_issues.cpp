/*
 * Builds the fixed issues the controller raises. Factories for caught errors defer to
 * issueFromError with a scope, and often with a code that replaces the error's own. Factories for
 * known situations choose copy-table keys directly through makeIssue or the ClientIssue
 * constructor. The quit-network issue is recognised by its shutdown scope together with its stage,
 * which isQuitNetworkIssue checks.
 */
#include "copy/operation_issues.h"

#include "copy/client_copy.h"

namespace brimlo {

// Built directly with the service category instead of by classification. Unlike issues from
// issueFromError, it cannot be dismissed and records no stage.
ClientIssue startupFallbackIssue() {
    return ClientIssue(categoryName(ClientErrorCategory::service), ClientIssueScope::startup,
                       ClientCopy::text(u"error_service"), ClientCopy::text(u"error_service_recovery"), QString(),
                       ClientIssueRetryPolicy::manual, false);
}

ClientIssue startupStepIssue(std::exception_ptr error) {
    return issueFromError(std::move(error), ClientIssueScope::startup);
}

ClientIssue connectionIssue(std::exception_ptr error) {
    return issueFromError(std::move(error), ClientIssueScope::connection);
}

ClientIssue busyRefusalIssue() {
    // Classified from the code "unknown" like any other code. It is the only issue in this file
    // whose retry policy is never.
    return makeIssue(ClientCopy::text(u"operation_in_progress"), QStringLiteral("unknown"), ClientIssueScope::unknown,
                     ClientCopy::text(u"operation_in_progress_recovery"), QString(), ClientIssueRetryPolicy::never,
                     true);
}

ClientIssue operationFailureIssue(std::exception_ptr error, FailedOperationKind kind) {
    // The override fixes the category per operation, whatever the error's own code. A route switch
    // counts as network and a preference change as service. idle, and any value outside the
    // switch, uses service with the unknown scope.
    switch (kind) {
    case FailedOperationKind::routeSwitch:
        return issueFromError(std::move(error), ClientIssueScope::route, QStringLiteral("network"));
    case FailedOperationKind::preferencesChange:
        return issueFromError(std::move(error), ClientIssueScope::preferences, QStringLiteral("service"));
    case FailedOperationKind::idle:
        break;
    }
    return issueFromError(std::move(error), ClientIssueScope::unknown, QStringLiteral("service"));
}

ClientIssue routeUnusableIssue(RouteProblem problem) {
    // Nothing on the network failed: the service's list says the route is not there now.
    switch (problem) {
    case RouteProblem::entryMissing:
        return makeIssue(ClientCopy::text(u"route_entry_missing"), QStringLiteral("service"), ClientIssueScope::route,
                         ClientCopy::text(u"route_entry_missing_recovery"));
    case RouteProblem::hostMissing:
        return makeIssue(ClientCopy::text(u"route_host_missing"), QStringLiteral("service"), ClientIssueScope::route,
                         ClientCopy::text(u"route_host_missing_recovery"));
    // hostOffline and none both fall through to the offline texts, so none still yields an issue.
    case RouteProblem::hostOffline:
    case RouteProblem::none:
        break;
    }
    return makeIssue(ClientCopy::text(u"route_host_offline"), QStringLiteral("service"), ClientIssueScope::route,
                     ClientCopy::text(u"route_host_offline_recovery"));
}

ClientIssue preferencesSaveIssue(std::exception_ptr error) {
    return issueFromError(std::move(error), ClientIssueScope::preferences, QStringLiteral("service"));
}

ClientIssue installedAppsIssue(std::exception_ptr error) {
    // A failed load of installed apps is classified as environment, while a preference save is
    // classified as service, though both carry the preferences scope.
    return issueFromError(std::move(error), ClientIssueScope::preferences, QStringLiteral("environment"));
}

ClientIssue authorizationUrlIssue() {
    // No error is involved here, so the issue carries no stage and its category comes only from
    // the code "service".
    return makeIssue(ClientCopy::text(u"error_service"), QStringLiteral("service"), ClientIssueScope::authorization,
                     ClientCopy::text(u"error_service_recovery"));
}

ClientIssue authorizationOpenIssue(std::exception_ptr error) {
    return issueFromError(std::move(error), ClientIssueScope::authorization, QStringLiteral("environment"));
}

ClientIssue accessRefreshIssue(std::exception_ptr error) {
    return issueFromError(std::move(error), ClientIssueScope::authorization);
}

ClientIssue noUpdateIssue() {
    return makeIssue(ClientCopy::text(u"update_none"), QStringLiteral("service"), ClientIssueScope::update,
                     ClientCopy::text(u"update_none_recovery"));
}

ClientIssue updatePageIssue() {
    // Built directly with the environment category and the external_browser stage. Unlike the quit
    // issues, it is dismissible.
    return ClientIssue(categoryName(ClientErrorCategory::environment), ClientIssueScope::update,
                       ClientCopy::text(u"update_url_error"), ClientCopy::text(u"update_url_error_recovery"),
                       QStringLiteral("external_browser"), ClientIssueRetryPolicy::manual, true);
}

namespace {
// Shared by quitNetworkIssue and isQuitNetworkIssue, so the stage that marks the issue is the same
// in both.
const QString networkRestoreStage = QStringLiteral("network_restore");
} // namespace

ClientIssue quitNetworkIssue() {
    // Not dismissible. With the shutdown scope, displayedIssue skips it and leaves it to the quit
    // dialog.
    return makeIssue(ClientCopy::text(u"quit_failure_body"), QStringLiteral("environment"), ClientIssueScope::shutdown,
                     ClientCopy::text(u"quit_failure_recovery"), networkRestoreStage, ClientIssueRetryPolicy::manual,
                     false);
}

bool isQuitNetworkIssue(const ClientIssue &issue) {
    // Both scope and stage must match. quitPlatformIssue is also a shutdown issue, but its
    // platform_quit stage keeps it from counting.
    return issue.scope() == ClientIssueScope::shutdown && issue.stage() == networkRestoreStage;
}

ClientIssue quitPlatformIssue() {
    return makeIssue(ClientCopy::text(u"quit_platform_failure_body"), QStringLiteral("environment"),
                     ClientIssueScope::shutdown, ClientCopy::text(u"quit_platform_failure_recovery"),
                     QStringLiteral("platform_quit"), ClientIssueRetryPolicy::manual, false);
}

ClientIssue observationIssue(std::exception_ptr error) {
    return issueFromError(std::move(error), ClientIssueScope::observation);
}

} // namespace brimlo
