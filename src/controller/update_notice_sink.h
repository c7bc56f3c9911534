#pragma once
// The screen that asked for the update page shows its failure as a short notice. The
// controller holds it weakly: a screen that is gone gets nothing.

#include "copy/client_issue.h"

namespace brimlo {

class UpdateNoticeSink {
public:
    virtual ~UpdateNoticeSink() = default;
    // Shows the title, and the recovery text under it when not empty, replacing any notice.
    virtual void showUpdateNotice(const ClientIssue &issue) = 0;
};

} // namespace brimlo
