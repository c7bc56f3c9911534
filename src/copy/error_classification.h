#pragma once
// Turns any caught failure into a code, a stage and a category, and builds issues from them.

#include "copy/client_issue.h"

#include <exception>
#include <optional>

namespace brimlo {

struct ErrorCodeAndStage {
    QString code;
    QString stage;
    bool operator==(const ErrorCodeAndStage &other) const = default;
};

// The code and stage of any thrown error; both empty for a kind that carries neither.
ErrorCodeAndStage errorCodeAndStage(std::exception_ptr error);

// Whether error is a time-out of an awaited step.
bool isTimeout(std::exception_ptr error);

// The category of a code (trimmed, lower-cased): a category name is itself, a runtime code
// has the category the protocol states for it, and any other code (from the shell channel,
// a foreign runtime) is filed by the word it carries. error, when given, only matters for a
// code that matches nothing.
ClientErrorCategory classifyErrorCode(const QString &code, std::exception_ptr error = nullptr);

// The issue of a caught error. codeOverride, when given, is classified instead of the
// error's own code; the stage is always the error's own. An environment failure the user can act
// on (declined or impossible consent, no tun device, a firewall in the way) has texts of its own.
ClientIssue issueFromError(std::exception_ptr error, ClientIssueScope scope,
                           std::optional<QString> codeOverride = std::nullopt);

// An issue with a given title; the category comes from classifying code.
ClientIssue makeIssue(const QString &title, const QString &code, ClientIssueScope scope,
                      const QString &recovery = {}, const QString &stage = {},
                      ClientIssueRetryPolicy retryPolicy = ClientIssueRetryPolicy::manual, bool dismissible = true);

// The issue the screens show: the state's issue unless it belongs to shutdown (the quit
// dialog shows those), else one made from the status's last error, else none.
std::optional<ClientIssue> displayedIssue(const std::optional<ClientIssue> &stateIssue,
                                          const QString &statusLastError);

// What a status stores in place of the runtime's own last-error text, so raw runtime
// texts never reach the screens. An empty text stays empty.
QString statusErrorText(const QString &lastError);

} // namespace brimlo
