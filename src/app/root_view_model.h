#pragma once
// What the root page shows: the page key chosen from the root gate, the start-up caption, the
// failure page's issue and the quit-failure overlay. Only the seven gate values reach it, so
// the frequent status updates of a connection do not touch the root.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace brimlo {

class RootViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view model is created by the application")
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY pageKeyChanged)
    Q_PROPERTY(QString startupText READ startupText NOTIFY gateChanged)
    Q_PROPERTY(QString issueTitle READ issueTitle NOTIFY gateChanged)
    Q_PROPERTY(QString issueRecovery READ issueRecovery NOTIFY gateChanged)
    Q_PROPERTY(bool issueRetryable READ issueRetryable NOTIFY gateChanged)
    Q_PROPERTY(bool hasShutdownIssue READ hasShutdownIssue NOTIFY gateChanged)
    Q_PROPERTY(QString shutdownTitle READ shutdownTitle NOTIFY gateChanged)
    Q_PROPERTY(QString shutdownRecovery READ shutdownRecovery NOTIFY gateChanged)

public:
    // quit re-runs the quit flow (the quit-failure overlay's retry).
    RootViewModel(std::shared_ptr<AppController> controller, std::function<void()> quit, QObject *parent = nullptr);

    QString pageKey() const { return m_pageKey; }
    QString startupText() const;
    QString issueTitle() const { return failureIssue().title(); }
    QString issueRecovery() const { return failureIssue().recovery(); }
    bool issueRetryable() const { return failureIssue().retryable(); }
    bool hasShutdownIssue() const { return m_gate.value().shutdownIssue.has_value(); }
    QString shutdownTitle() const { return hasShutdownIssue() ? m_gate.value().shutdownIssue->title() : QString(); }
    QString shutdownRecovery() const {
        return hasShutdownIssue() ? m_gate.value().shutdownIssue->recovery() : QString();
    }

    Q_INVOKABLE void retryStartup();
    Q_INVOKABLE void dismissShutdownIssue();
    Q_INVOKABLE void retryQuit();

Q_SIGNALS:
    void pageKeyChanged();
    void gateChanged();

private:
    // The failure page's issue: the visible one, or the generic service issue when there is none.
    ClientIssue failureIssue() const;
    void gateUpdated(const RootGate &gate);

    std::shared_ptr<AppController> m_controller;
    std::function<void()> m_quit;
    Selection<RootGate> m_gate;
    QString m_pageKey;
};

// The start-up caption of a phase: metadata and runtime have one, ready and failed none.
QString startupCaption(StartupPhase phase);

} // namespace brimlo
