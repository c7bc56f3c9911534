/*
 * Maps the three issue enumerations to and from their text names through small constant tables,
 * and defines ClientIssue's constructor and its category lookup. Both directions scan a table
 * linearly with the same two templates, so each enumeration's names are listed in only one place.
 */
#include "copy/client_issue.h"

#include <array>
#include <utility>

namespace brimlo {

namespace {

// Linear scan for the name paired with value; a value absent from the table yields an empty
// QString.
template <typename Enum, std::size_t N>
QString nameOf(const std::array<std::pair<Enum, QStringView>, N> &names, Enum value) {
    for (const auto &[entry, name] : names)
        if (entry == value)
            return name.toString();
    return {};
}

// Reverse lookup by exact, case-sensitive comparison; text without a match yields nullopt, so
// "Network" is not found.
template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, QStringView>, N> &names, QStringView text) {
    for (const auto &[entry, name] : names)
        if (name == text)
            return entry;
    return std::nullopt;
}

constexpr std::array<std::pair<ClientErrorCategory, QStringView>, 4> categoryNames{{
    {ClientErrorCategory::network, u"network"},
    {ClientErrorCategory::environment, u"environment"},
    {ClientErrorCategory::service, u"service"},
    {ClientErrorCategory::unknown, u"unknown"},
}};

// Holds one row for each of the nine ClientIssueScope enumerators, so scopeName never returns
// empty for a declared scope.
constexpr std::array<std::pair<ClientIssueScope, QStringView>, 9> scopeNames{{
    {ClientIssueScope::startup, u"startup"},
    {ClientIssueScope::update, u"update"},
    {ClientIssueScope::authorization, u"authorization"},
    {ClientIssueScope::connection, u"connection"},
    {ClientIssueScope::route, u"route"},
    {ClientIssueScope::preferences, u"preferences"},
    {ClientIssueScope::observation, u"observation"},
    {ClientIssueScope::shutdown, u"shutdown"},
    {ClientIssueScope::unknown, u"unknown"},
}};

// One row for each of the three retry policies.
constexpr std::array<std::pair<ClientIssueRetryPolicy, QStringView>, 3> retryPolicyNames{{
    {ClientIssueRetryPolicy::automatic, u"automatic"},
    {ClientIssueRetryPolicy::manual, u"manual"},
    {ClientIssueRetryPolicy::never, u"never"},
}};

} // namespace

QString categoryName(ClientErrorCategory category) { return nameOf(categoryNames, category); }
std::optional<ClientErrorCategory> categoryFromName(QStringView name) { return valueOf(categoryNames, name); }
QString scopeName(ClientIssueScope scope) { return nameOf(scopeNames, scope); }
std::optional<ClientIssueScope> scopeFromName(QStringView name) { return valueOf(scopeNames, name); }
QString retryPolicyName(ClientIssueRetryPolicy policy) { return nameOf(retryPolicyNames, policy); }
std::optional<ClientIssueRetryPolicy> retryPolicyFromName(QStringView name) { return valueOf(retryPolicyNames, name); }

// The category string is stored as given, without checking that it names a category.
ClientIssue::ClientIssue(QString category, ClientIssueScope scope, QString title, QString recovery, QString stage,
                         ClientIssueRetryPolicy retryPolicy, bool dismissible)
    : m_category(std::move(category)), m_scope(scope), m_title(std::move(title)), m_recovery(std::move(recovery)),
      m_stage(std::move(stage)), m_retryPolicy(retryPolicy), m_dismissible(dismissible) {}

ClientErrorCategory ClientIssue::categoryValue() const {
    // A name the table does not hold, including an empty one, maps to unknown; for example,
    // "offline" gives ClientErrorCategory::unknown.
    return categoryFromName(m_category).value_or(ClientErrorCategory::unknown);
}

} // namespace brimlo

#include "moc_client_issue.cpp"
