#pragma once
// The issue a page shows, for the views: present or not, its texts and its flags. Changes
// notify only when the issue itself changed.

#include "copy/client_issue.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace brimlo {

class ShownIssue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Shown issues belong to view models")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString recovery READ recovery NOTIFY changed)
    Q_PROPERTY(bool dismissible READ dismissible NOTIFY changed)
    Q_PROPERTY(bool retryable READ retryable NOTIFY changed)

public:
    explicit ShownIssue(QObject *parent = nullptr) : QObject(parent) {}

    void set(const std::optional<ClientIssue> &issue);
    const std::optional<ClientIssue> &issue() const { return m_issue; }

    bool shown() const { return m_issue.has_value(); }
    QString title() const { return m_issue ? m_issue->title() : QString(); }
    QString recovery() const { return m_issue ? m_issue->recovery() : QString(); }
    bool dismissible() const { return m_issue && m_issue->dismissible(); }
    bool retryable() const { return m_issue && m_issue->retryable(); }

Q_SIGNALS:
    void changed();

private:
    std::optional<ClientIssue> m_issue;
};

} // namespace brimlo
