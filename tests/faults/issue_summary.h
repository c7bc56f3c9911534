#pragma once
// An issue as "category/stage": what the fault tables expect of each injected failure.

#include "copy/operation_issues.h"

#include <QString>

namespace brimlo::testing {

inline QString issueSummary(const ClientIssue &issue) {
    return issue.category() + QLatin1Char('/') + issue.stage();
}

} // namespace brimlo::testing
