#pragma once
// The per-application editor page: its own copy of the rules, the mode, the search and the
// system-applications switch, the listed applications, the page's issue, and done.
//
// Leaving discards the edits. When the page model goes away it dismisses its own issue and
// resets the installed applications, each as a separate microtask, so the list is read afresh
// next time.

#include "controller/app_controller.h"
#include "controller/selection.h"
#include "controller/selectors.h"
#include "screens/components/screen_context.h"
#include "screens/components/shown_issue.h"
#include "screens/perapp/per_app_rules.h"
#include "screens/route/keyed_row_model.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace brimlo {

class PerAppPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brimlo::ScreenContext *context READ context WRITE setContext NOTIFY contextChanged)
    // {value, icon, title, description, key} for global, whitelist and blacklist.
    Q_PROPERTY(QVariantList modes READ modes CONSTANT)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY screenChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY screenChanged)
    Q_PROPERTY(bool doneEnabled READ doneEnabled NOTIFY rulesChanged)
    Q_PROPERTY(bool whitelistEmpty READ whitelistEmpty NOTIFY rulesChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY rulesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY listChanged)
    Q_PROPERTY(bool showSystemApps READ showSystemApps NOTIFY listChanged)
    Q_PROPERTY(bool hasSystemApps READ hasSystemApps NOTIFY listChanged)
    // "none", "systemAppsHidden", "noMatch", "failed", "loading" or "empty".
    Q_PROPERTY(QString emptyState READ emptyState NOTIFY listChanged)
    // What the list area shows, one flag per part: the list, the message in its place, the
    // loading spinner inside the message, the offer to show system applications.
    Q_PROPERTY(bool listShown READ listShown NOTIFY listChanged)
    Q_PROPERTY(bool emptyMessageShown READ emptyMessageShown NOTIFY listChanged)
    Q_PROPERTY(bool loadingShown READ loadingShown NOTIFY listChanged)
    Q_PROPERTY(bool systemAppsOffered READ systemAppsOffered NOTIFY listChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY listChanged)
    // The mode edits a package list (whitelist or blacklist).
    Q_PROPERTY(bool listMode READ listMode NOTIFY modeChanged)
    // Rows {key, packageName, name, selected, iconPng (PNG bytes), initial}.
    Q_PROPERTY(brimlo::KeyedRowModel *apps READ apps CONSTANT)
    Q_PROPERTY(brimlo::ShownIssue *issue READ issue CONSTANT)
    // The banner's close belongs to the page's own issue only.
    Q_PROPERTY(bool issueIsLocal READ issueIsLocal NOTIFY issueChanged)

public:
    explicit PerAppPageModel(QObject *parent = nullptr);
    ~PerAppPageModel() override;

    ScreenContext *context() const { return m_context; }
    void setContext(ScreenContext *context);

    QVariantList modes() const;
    QString mode() const { return perAppModeName(m_mode); }
    bool busy() const { return screen().isBusy; }
    bool applying() const { return screen().operation == AppOperation::applyingAndroidProxySettings; }
    bool doneEnabled() const { return perAppDoneEnabled(busy(), m_mode, m_rules); }
    bool whitelistEmpty() const { return m_mode == PerAppMode::whitelist && m_rules.allowed.isEmpty(); }
    QString selectedText() const;
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    bool showSystemApps() const { return m_showSystemApps; }
    bool hasSystemApps() const { return m_filter.hasSystemApps; }
    QString emptyState() const;
    bool listShown() const { return currentEmptyState() == PerAppEmptyState::none; }
    bool emptyMessageShown() const {
        const PerAppEmptyState state = currentEmptyState();
        return state != PerAppEmptyState::none && state != PerAppEmptyState::failed;
    }
    bool loadingShown() const { return currentEmptyState() == PerAppEmptyState::loading; }
    bool systemAppsOffered() const { return currentEmptyState() == PerAppEmptyState::systemAppsHidden; }
    bool listMode() const { return m_mode != PerAppMode::global; }
    // The message in place of the list; empty while the list shows or the load failed.
    QString emptyMessage() const;
    KeyedRowModel *apps() { return &m_apps; }
    ShownIssue *issue() { return &m_issue; }
    bool issueIsLocal() const { return m_localIssue.has_value(); }
    const PerAppRules &rules() const { return m_rules; }

    // A different mode: the search, the system switch and the page's issue start over.
    Q_INVOKABLE void chooseMode(const QString &value);
    Q_INVOKABLE void toggleSystemApps();
    Q_INVOKABLE void revealSystemApps();
    // Adds or removes the package from the current mode's list.
    Q_INVOKABLE void toggleApp(const QString &packageName);
    // Applies the edited rules; the page closes when they were accepted.
    Q_INVOKABLE void done();
    // The banner's retry: reload the list for the load issue, done again for the page's own.
    Q_INVOKABLE void retryIssue();
    Q_INVOKABLE void closeIssue();
    // Escape and back leave unless the client is busy.
    Q_INVOKABLE bool canLeave() const { return !busy(); }

    void applyFinished(const OperationResult &result);

Q_SIGNALS:
    void contextChanged();
    void modeChanged();
    void screenChanged();
    void rulesChanged();
    void listChanged();
    void issueChanged();
    // Done succeeded: the page closes.
    void closeRequested();

private:
    PerAppEmptyState currentEmptyState() const;
    const PerAppScreen &screen() const;
    void screenUpdated();
    void requestApps();
    void setLocalIssue(std::optional<ClientIssue> issue);
    void clearLocalIssue();
    void refreshList();
    void refreshIssue();

    QPointer<ScreenContext> m_context;
    std::shared_ptr<AppController> m_controller;
    std::optional<Selection<PerAppScreen>> m_screen;
    PerAppMode m_mode = PerAppMode::global;
    PerAppRules m_rules;
    bool m_showSystemApps = false;
    QString m_query;
    std::optional<ClientIssue> m_localIssue;
    bool m_appsRequested = false;
    PerAppFilterCache m_cache;
    PerAppFilterResult m_filter;
    KeyedRowModel m_apps;
    ShownIssue m_issue;
};

} // namespace brimlo
