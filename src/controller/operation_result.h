#pragma once
// What a preference operation tells the screen that started it.

#include "copy/client_issue.h"

#include <optional>

namespace brimlo {

struct OperationResult {
    bool success = true;
    std::optional<ClientIssue> issue; // only on failure

    static const OperationResult &succeeded();
    static OperationResult failed(ClientIssue issue) { return OperationResult{false, std::move(issue)}; }

    bool operator==(const OperationResult &) const = default;
};

} // namespace brimlo
