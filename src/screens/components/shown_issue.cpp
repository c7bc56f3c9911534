/*
 * Holds the optional issue a page shows and emits changed only when it really differs.
 */
#include "screens/components/shown_issue.h"

namespace brimlo {

void ShownIssue::set(const std::optional<ClientIssue> &issue) {
    if (issue == m_issue)
        return;
    m_issue = issue;
    Q_EMIT changed();
}

} // namespace brimlo

#include "moc_shown_issue.cpp"
