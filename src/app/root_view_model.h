#pragma once
// What the root page shows: the page key chosen from the root gate, the start-up caption,
// and the issue of the failure page. The first read of the controller happens here.

#include "controller/app_scope.h"
#include "controller/selection.h"
#include "controller/selectors.h"

#include <QObject>
#include <memory>

namespace brimlo {

class RootViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY changed)
    Q_PROPERTY(QString startupText READ startupText NOTIFY changed)
    Q_PROPERTY(QString issueTitle READ issueTitle NOTIFY changed)
    Q_PROPERTY(QString issueRecovery READ issueRecovery NOTIFY changed)
    Q_PROPERTY(bool issueRetryable READ issueRetryable NOTIFY changed)

public:
    explicit RootViewModel(AppScope &scope, QObject *parent = nullptr);

    QString pageKey() const;
    QString startupText() const;
    QString issueTitle() const { return failureIssue().title(); }
    QString issueRecovery() const { return failureIssue().recovery(); }
    bool issueRetryable() const { return failureIssue().retryable(); }

    Q_INVOKABLE void retryStartup();

Q_SIGNALS:
    void changed();

private:
    // The failure page's issue: the visible one, or the generic service issue when there is none.
    ClientIssue failureIssue() const;

    std::shared_ptr<AppController> m_controller;
    Selection<RootGate> m_gate;
};

// The start-up caption of a phase: metadata and runtime have one, ready and failed none.
QString startupCaption(StartupPhase phase);

} // namespace brimlo
