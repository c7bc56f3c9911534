#pragma once
// The fixed issues that the controller's operations raise, one factory per situation.

#include "copy/error_classification.h"

namespace brimlo {

// Start-up ended failed without recording an issue.
ClientIssue startupFallbackIssue();
// A start-up step failed.
ClientIssue startupStepIssue(std::exception_ptr error);
// Connect or disconnect failed.
ClientIssue connectionIssue(std::exception_ptr error);
// An operation was refused because the connection is changing or another operation runs.
ClientIssue busyRefusalIssue();

// The group an operation belongs to when it fails.
enum class FailedOperationKind { idle, routeSwitch, preferencesChange };
ClientIssue operationFailureIssue(std::exception_ptr error, FailedOperationKind kind);

// The same for the controller's operation enumeration: switchingRoute is a route switch,
// idle is idle, and every other operation changes preferences.
template <typename Operation>
    requires requires { Operation::idle; Operation::switchingRoute; }
ClientIssue operationFailureIssue(std::exception_ptr error, Operation operation) {
    const FailedOperationKind kind = operation == Operation::idle             ? FailedOperationKind::idle
                                     : operation == Operation::switchingRoute ? FailedOperationKind::routeSwitch
                                                                              : FailedOperationKind::preferencesChange;
    return operationFailureIssue(std::move(error), kind);
}

// Why a route choice cannot be used; each reason reads differently to the user.
enum class RouteProblem { none, entryMissing, hostMissing, hostOffline };
// The chosen route cannot be used: the entry node or host is no longer listed, or the host is
// offline. The title says which.
ClientIssue routeUnusableIssue(RouteProblem problem);
// Saving preferences to the runtime failed or took too long.
ClientIssue preferencesSaveIssue(std::exception_ptr error);
// The list of installed applications could not be loaded.
ClientIssue installedAppsIssue(std::exception_ptr error);
// The access state's authorization URL is not a safe web URL.
ClientIssue authorizationUrlIssue();
// The authorization URL could not be opened in a browser.
ClientIssue authorizationOpenIssue(std::exception_ptr error);
// Refreshing the access state failed.
ClientIssue accessRefreshIssue(std::exception_ptr error);
// The update page was asked for while no update is announced.
ClientIssue noUpdateIssue();
// The update page could not be opened.
ClientIssue updatePageIssue();
// Quitting: the system network was not confirmed restored.
ClientIssue quitNetworkIssue();
// The issue is quitNetworkIssue's: the disconnect before quitting was not confirmed.
bool isQuitNetworkIssue(const ClientIssue &issue);
// Quitting: the window did not close.
ClientIssue quitPlatformIssue();
// Background observation failed.
ClientIssue observationIssue(std::exception_ptr error);

} // namespace brimlo
