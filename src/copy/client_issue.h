/*
 * Declares ClientIssue, a constant value readable through Qt's meta-object system, together with
 * the name conversions for its category, scope and retry policy.
 */
#pragma once
// The one record in which any failure reaches the user.

#include "protocol/runtime_error_codes.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace brimlo {

enum class ClientIssueScope { startup, update, authorization, connection, route, preferences, observation, shutdown, unknown };

// With `never` the issue page offers no retry action.
enum class ClientIssueRetryPolicy { automatic, manual, never };

// Names are the enumerator names ("network", "startup", "automatic" ...).
QString categoryName(ClientErrorCategory category);
std::optional<ClientErrorCategory> categoryFromName(QStringView name);
QString scopeName(ClientIssueScope scope);
std::optional<ClientIssueScope> scopeFromName(QStringView name);
QString retryPolicyName(ClientIssueRetryPolicy policy);
std::optional<ClientIssueRetryPolicy> retryPolicyFromName(QStringView name);

class ClientIssue {
    // Q_GADGET with CONSTANT properties lets QML and other meta-object users read an issue, with
    // scope and retry policy exposed as their text names.
    Q_GADGET
    Q_PROPERTY(QString category READ category CONSTANT)
    Q_PROPERTY(QString scope READ scopeText CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString recovery READ recovery CONSTANT)
    Q_PROPERTY(QString stage READ stage CONSTANT)
    Q_PROPERTY(QString retryPolicy READ retryPolicyText CONSTANT)
    Q_PROPERTY(bool retryable READ retryable CONSTANT)
    Q_PROPERTY(bool dismissible READ dismissible CONSTANT)

public:
    // A default issue has category and scope unknown, manual retry, and can be dismissed, so it
    // counts as retryable.
    ClientIssue() = default;
    // category is the name of a ClientErrorCategory.
    ClientIssue(QString category, ClientIssueScope scope, QString title, QString recovery, QString stage,
                ClientIssueRetryPolicy retryPolicy, bool dismissible);

    const QString &category() const { return m_category; }
    // The category as a value; a name outside the enumeration reads as `unknown`.
    ClientErrorCategory categoryValue() const;
    ClientIssueScope scope() const { return m_scope; }
    const QString &title() const { return m_title; }
    const QString &recovery() const { return m_recovery; }
    const QString &stage() const { return m_stage; }
    ClientIssueRetryPolicy retryPolicy() const { return m_retryPolicy; }
    // Both automatic and manual count as retryable; only never does not.
    bool retryable() const { return m_retryPolicy != ClientIssueRetryPolicy::never; }
    bool dismissible() const { return m_dismissible; }

    QString scopeText() const { return scopeName(m_scope); }
    QString retryPolicyText() const { return retryPolicyName(m_retryPolicy); }

    // Compares every field, with category compared as text, so "Network" and "unknown" differ even
    // though categoryValue maps both to unknown.
    bool operator==(const ClientIssue &other) const = default;

private:
    // Kept as text rather than as ClientErrorCategory, so a name outside the enumeration is
    // returned unchanged by category().
    QString m_category = QStringLiteral("unknown");
    ClientIssueScope m_scope = ClientIssueScope::unknown;
    QString m_title;
    QString m_recovery;
    QString m_stage;
    ClientIssueRetryPolicy m_retryPolicy = ClientIssueRetryPolicy::manual;
    bool m_dismissible = true;
};

} // namespace brimlo
