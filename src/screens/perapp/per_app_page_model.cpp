/*
 * Backs the per-application rules editor. Given a context, it copies the stored rules and mode,
 * lets the user edit that copy and sends it to the controller on done. A store selection feeds the
 * installed applications, the load state and the busy flag into screenUpdated, which rebuilds the
 * filtered rows and the shown issue. The page's own apply failure, when there is one, is shown in
 * place of the screen's load issue.
 */
#include "screens/perapp/per_app_page_model.h"

#include "common/microtask.h"
#include "copy/client_copy.h"

#include <QCoreApplication>

namespace brimlo {

namespace {

// The shared pointer keeps the controller alive for the apply, while the guarded pointer lets only
// a page that still exists receive the result.
QCoro::Task<void> runPerAppApply(QPointer<PerAppPageModel> page, std::shared_ptr<AppController> controller,
                                 PerAppRules rules) {
    auto applying = controller->applyPerAppRules(std::move(rules));
    const OperationResult result = co_await applying;
    // The page may have been left while the rules were applied.
    if (page)
        page->applyFinished(result);
}

// The result is discarded here; the page reads the load state and any load issue from the selected
// screen.
QCoro::Task<void> runAppsLoad(std::shared_ptr<AppController> controller) {
    auto loading = controller->loadInstalledApps();
    co_await loading;
}

QVariantMap modeOption(PerAppMode mode, const QString &icon, QStringView title, QStringView description) {
    const QString value = perAppModeName(mode);
    return {{QStringLiteral("value"), value},
            {QStringLiteral("key"), QStringLiteral("android-proxy-mode-") + value},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("title"), ClientCopy::text(title)},
            {QStringLiteral("description"), ClientCopy::text(description)}};
}

} // namespace

PerAppPageModel::PerAppPageModel(QObject *parent)
    : QObject(parent), m_apps({"key", "packageName", "name", "selected", "iconPng", "initial"}) {}

PerAppPageModel::~PerAppPageModel() {
    if (!m_controller)
        return;
    // After the page is gone, not while it is being torn down.
    const std::weak_ptr<AppController> controller = m_controller;
    // The issue is copied into the task because the member goes with the page. Only a weak
    // reference to the controller is captured, so each task does nothing once the controller has
    // been released.
    if (m_localIssue)
        postMicrotask(QCoreApplication::instance(), [controller, issue = *m_localIssue] {
            if (const auto live = controller.lock())
                live->dismissIssue(issue);
        });
    postMicrotask(QCoreApplication::instance(), [controller] {
        if (const auto live = controller.lock())
            live->resetInstalledApps();
    });
}

void PerAppPageModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_screen.reset();
    m_context = context;
    // Changing the context rereads the stored preferences and discards any unsaved edits.
    m_controller = context ? context->sharedController() : nullptr;
    if (m_controller) {
        m_rules = m_controller->state().preferences().perApp;
        m_mode = m_rules.mode;
        m_screen.emplace(m_controller->store(), &selectPerAppScreen,
                         [this](const PerAppScreen &) { screenUpdated(); });
        // Global mode lists no applications, so the list is loaded only for a whitelist or a
        // blacklist.
        if (m_mode != PerAppMode::global)
            requestApps();
    }
    Q_EMIT contextChanged();
    Q_EMIT modeChanged();
    Q_EMIT rulesChanged();
    // Called directly so that the list and the issue reflect the new screen, or the default screen
    // when there is no context.
    screenUpdated();
}

const PerAppScreen &PerAppPageModel::screen() const {
    return selectedOrDefault(m_screen);
}

void PerAppPageModel::screenUpdated() {
    Q_EMIT screenChanged();
    Q_EMIT rulesChanged();
    refreshList();
    refreshIssue();
}

QVariantList PerAppPageModel::modes() const {
    return {modeOption(PerAppMode::global, QStringLiteral("public"), u"android_proxy_mode_global",
                       u"android_proxy_desc_global"),
            modeOption(PerAppMode::whitelist, QStringLiteral("playlist_add_check"), u"android_proxy_mode_whitelist",
                       u"android_proxy_desc_whitelist"),
            modeOption(PerAppMode::blacklist, QStringLiteral("block"), u"android_proxy_mode_blacklist",
                       u"android_proxy_desc_blacklist")};
}

QString PerAppPageModel::selectedText() const {
    const QSet<QString> *list = perAppModeList(m_rules, m_mode);
    return ClientCopy::text(u"per_app_selected", {{QStringLiteral("count"), QVariant(qint64(list ? list->size() : 0))}});
}

PerAppEmptyState PerAppPageModel::currentEmptyState() const {
    // The state is derived from the number of rows passing the filter, the load state, whether a
    // hidden system application matches, and the normalised query.
    return perAppEmptyState(m_filter.listed.size(), screen().loadState, m_filter.hiddenMatchingSystemApp,
                            normalisedAppQuery(m_query));
}

QString PerAppPageModel::emptyState() const { return perAppEmptyStateName(currentEmptyState()); }

QString PerAppPageModel::emptyMessage() const {
    switch (currentEmptyState()) {
    case PerAppEmptyState::systemAppsHidden:
        return ClientCopy::text(u"per_app_system_apps_hidden");
    case PerAppEmptyState::noMatch:
        return ClientCopy::text(u"per_app_no_match");
    case PerAppEmptyState::loading:
        return ClientCopy::text(u"per_app_loading");
    case PerAppEmptyState::empty:
        return ClientCopy::text(u"per_app_empty");
    case PerAppEmptyState::none:
    case PerAppEmptyState::failed:
        break;
    }
    return {};
}

void PerAppPageModel::setQuery(const QString &query) {
    if (query == m_query)
        return;
    m_query = query;
    refreshList();
}

void PerAppPageModel::chooseMode(const QString &value) {
    const std::optional<PerAppMode> mode = perAppModeFromName(value);
    // Unknown names, the current mode and a busy client are all ignored.
    if (!mode || *mode == m_mode || busy())
        return;
    m_mode = *mode;
    // Both package lists are kept, so returning to a mode shows its earlier picks.
    m_showSystemApps = false;
    m_query.clear();
    clearLocalIssue();
    if (m_mode != PerAppMode::global)
        requestApps();
    Q_EMIT modeChanged();
    Q_EMIT rulesChanged();
    refreshList();
}

void PerAppPageModel::toggleSystemApps() {
    if (busy())
        return;
    m_showSystemApps = !m_showSystemApps;
    refreshList();
}

void PerAppPageModel::revealSystemApps() {
    if (m_showSystemApps)
        return;
    m_showSystemApps = true;
    refreshList();
}

void PerAppPageModel::toggleApp(const QString &packageName) {
    if (busy())
        return;
    QSet<QString> *list = m_mode == PerAppMode::whitelist   ? &m_rules.allowed
                          : m_mode == PerAppMode::blacklist ? &m_rules.disallowed
                                                            : nullptr;
    if (!list)
        return;
    // remove returns false when the package was absent, so this either removes it or inserts it.
    if (!list->remove(packageName))
        list->insert(packageName);
    clearLocalIssue();
    Q_EMIT rulesChanged();
    refreshList();
}

void PerAppPageModel::done() {
    if (!m_controller || busy() || !doneEnabled())
        return;
    // The mode is kept apart while editing and is written into the copy only when applying.
    PerAppRules rules = m_rules;
    rules.mode = m_mode;
    runPerAppApply(QPointer<PerAppPageModel>(this), m_controller, std::move(rules));
}

void PerAppPageModel::applyFinished(const OperationResult &result) {
    if (result.success) {
        Q_EMIT closeRequested();
        return;
    }
    // On failure the returned issue becomes the page's own and hides any load issue.
    setLocalIssue(result.issue);
}

void PerAppPageModel::retryIssue() {
    if (busy() || !m_controller)
        return;
    // The local issue is checked first because it is the one the banner shows.
    if (m_localIssue) {
        done();
        return;
    }
    if (screen().loadIssue)
        runAppsLoad(m_controller);
}

void PerAppPageModel::closeIssue() { clearLocalIssue(); }

void PerAppPageModel::requestApps() {
    // The flag is never reset, so later mode switches reuse the first load; retryIssue calls
    // runAppsLoad directly to reload.
    if (m_appsRequested || !m_controller)
        return;
    m_appsRequested = true;
    runAppsLoad(m_controller);
}

void PerAppPageModel::setLocalIssue(std::optional<ClientIssue> issue) {
    m_localIssue = std::move(issue);
    refreshIssue();
}

void PerAppPageModel::clearLocalIssue() {
    if (!m_localIssue)
        return;
    // The issue is copied before the reset so it can still be dismissed on the controller after
    // the banner updates.
    const ClientIssue previous = *m_localIssue;
    m_localIssue.reset();
    refreshIssue();
    if (m_controller)
        m_controller->dismissIssue(previous);
}

void PerAppPageModel::refreshIssue() {
    const std::optional<ClientIssue> shown = m_localIssue ? m_localIssue : screen().loadIssue;
    // set runs only on a real change, but issueChanged is emitted every time so that issueIsLocal
    // is read again.
    if (shown != m_issue.issue())
        m_issue.set(shown);
    Q_EMIT issueChanged();
}

void PerAppPageModel::refreshList() {
    const QList<InstalledApplication> &installed = screen().installedApps;
    // The cache filters by query and system switch and returns indices into the installed list,
    // plus whether any system applications exist.
    m_filter = m_cache.filter(installed, m_query, m_showSystemApps);
    const QSet<QString> *list = perAppModeList(m_rules, m_mode);
    QList<QVariantMap> rows;
    // In global mode no rows are built, so the list model empties even though the filter ran.
    if (list) {
        rows.reserve(m_filter.listed.size());
        for (const qsizetype index : std::as_const(m_filter.listed)) {
            const InstalledApplication &app = installed.at(index);
            // Each row is keyed by package name. selected tells whether the package is in the
            // current mode's list. initial is the name's first character, for example M for Maps,
            // or empty for a nameless application.
            rows.append({{QStringLiteral("key"), QStringLiteral("installed-app-") + app.packageName},
                         {QStringLiteral("packageName"), app.packageName},
                         {QStringLiteral("name"), app.name},
                         {QStringLiteral("selected"), list->contains(app.packageName)},
                         {QStringLiteral("iconPng"), app.iconPng.value_or(QByteArray())},
                         {QStringLiteral("initial"), app.name.isEmpty() ? QString() : app.name.left(1)}});
        }
    }
    m_apps.setRows(std::move(rows));
    Q_EMIT listChanged();
}

} // namespace brimlo

#include "moc_per_app_page_model.cpp"
