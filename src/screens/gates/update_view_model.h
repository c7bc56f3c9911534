#pragma once
// The update-required page and the update-available prompt: the release, the visible issue,
// the re-check with its busy flag, the update page, and the prompt's dismissed version, which
// lives as long as the view model (the home page's life).

#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"
#include "screens/components/shown_issue.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace brimlo {

class UpdateViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY releaseChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY releaseChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY releaseChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY releaseChanged)
    Q_PROPERTY(bool promptShown READ promptShown NOTIFY promptShownChanged)
    Q_PROPERTY(QString dismissedVersion READ dismissedVersion NOTIFY promptShownChanged)
    Q_PROPERTY(brimlo::ShownIssue *issue READ issue CONSTANT)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)

public:
    explicit UpdateViewModel(QObject *parent = nullptr);
    ~UpdateViewModel() override;

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);
    QString currentVersion() const { return release().currentVersion; }
    QString latestVersion() const { return release().latestVersion; }
    QString releaseNotes() const { return release().releaseNotes; }
    QString downloadUrl() const { return release().downloadUrl; }
    // An update is available and its version is not the one the user put off.
    bool promptShown() const;
    QString dismissedVersion() const { return m_dismissedVersion.value_or(QString()); }
    ShownIssue *issue() { return &m_issue; }
    bool checking() const { return m_checking; }

    // Asks the service again for the release (a reported refresh).
    Q_INVOKABLE void recheck();
    Q_INVOKABLE void openUpdatePage();
    // Hides the prompt until another latest version is announced.
    Q_INVOKABLE void dismissPrompt();
    Q_INVOKABLE void dismissIssue();

Q_SIGNALS:
    void contextChanged();
    void releaseChanged();
    void promptShownChanged();
    void checkingChanged();

private:
    const UpdateInfo &release() const;
    QCoro::Task<void> runRecheck(std::shared_ptr<AppController> controller);
    void sliceChanged(const UpdatePages &slice);

    QPointer<ScreenContext> m_context;
    std::unique_ptr<Selection<UpdatePages>> m_slice;
    std::shared_ptr<PageNotices> m_notices;
    ShownIssue m_issue;
    std::optional<QString> m_dismissedVersion;
    bool m_promptShown = false;
    bool m_checking = false;
};

} // namespace brimlo
