/*
 * Drives the route selection sheet: a Selection of the store's RouteSheet feeds two KeyedRowModels
 * of entry and landing tiles, which are rebuilt on every store change or local pick. The user's
 * pending choice lives in m_current, seeded from the route in force. selectEntry and selectLanding
 * edit the choice; apply hands it to the controller through a coroutine, and applyFinished either
 * finishes the sheet or shows the failure. Focus requests build a RouteFocusMap from the same
 * configuration and choice, so remote moves follow the tiles shown.
 */
#include "screens/route/route_sheet_view_model.h"

#include "copy/client_copy.h"
#include "screens/route/route_figures.h"
#include "look/colour_bands.h"

#include <QPointer>

#include <algorithm>

namespace brimlo {

// Tile keys tie the row models to the focus map, and both build them through these functions.
QString entryTileKey(const QString &name) { return QStringLiteral("entry-node-") + name; }
QString landingTileKey(const QString &slug) { return QStringLiteral("landing-node-") + slug; }

namespace {

// The route in force: the stored pair, and for a user who never chose an entry node the one the
// runtime uses (the home page shows it). An empty entry is no choice that has gone missing.
RouteChoice initialChoice(const AppState &state) {
    QString entryNode = state.preferences().entryNode;
    // The stored preference wins; the runtime's active node fills in only when none was chosen.
    if (entryNode.isEmpty())
        entryNode = state.runtimeConfiguration().activeEntryNode();
    return RouteChoice{entryNode, state.preferences().hostSlug};
}

} // namespace

QCoro::Task<void> runRouteApply(QPointer<RouteSheetViewModel> sheet, std::shared_ptr<AppController> controller,
                                RouteChoice choice) {
    // The controller is held by shared pointer, so it stays alive while the task runs; the sheet
    // is held only weakly.
    auto applying = controller->applyRoute(choice);
    const OperationResult result = co_await applying;
    // The sheet may have gone while the route was applied.
    if (sheet)
        sheet->applyFinished(result);
}

// The role lists here must match the keys written in rebuildTiles; both include key, as
// KeyedRowModel requires.
RouteSheetViewModel::RouteSheetViewModel(QObject *parent)
    : QObject(parent), m_entryTiles({"key", "name", "selected", "active", "available", "rttText", "rttIcon", "rttRole"}),
      m_landingTiles({"key", "slug", "name", "selected", "online", "available", "loadText", "loadIcon", "loadRole",
                      "loadFraction", "loadKey", "loadBarKey"}) {}

void RouteSheetViewModel::setContext(ScreenContext *context) {
    if (context == m_context)
        return;
    m_sheet.reset();
    m_context = context;
    // The choice is seeded only when a controller arrives; without one, the sheet shows defaults.
    m_controller = context ? context->sharedController() : nullptr;
    if (m_controller) {
        // Every change to the selected sheet refreshes the tiles and the state.
        m_sheet.emplace(m_controller->store(), &selectRouteSheet, [this](const RouteSheet &) { refresh(); });
        m_initial = initialChoice(m_controller->state());
        m_current = m_initial;
    }
    Q_EMIT contextChanged();
    refresh();
}

const RouteSheet &RouteSheetViewModel::sheet() const {
    return selectedOrDefault(m_sheet);
}

void RouteSheetViewModel::rebuildTiles() {
    const RouteSheet &sheet = this->sheet();
    // Tiles are marked unavailable while busy, so no pick can change the choice during an apply.
    const bool enabled = !busy();

    QList<QVariantMap> entries;
    for (const EdgeNode &node : sheet.runtimeConfiguration.entryNodes()) {
        const FigureLine rtt = entryTileRtt(node);
        // Active holds only when the runtime reports a non-empty active node with this name;
        // selected follows the pending choice instead.
        entries.append({{QStringLiteral("key"), entryTileKey(node.name)},
                        {QStringLiteral("name"), node.name},
                        {QStringLiteral("selected"), node.name == m_current.entryNode},
                        {QStringLiteral("active"), !sheet.activeEntryNode.isEmpty() && node.name == sheet.activeEntryNode},
                        {QStringLiteral("available"), enabled},
                        {QStringLiteral("rttText"), rtt.text},
                        {QStringLiteral("rttIcon"), rtt.icon},
                        {QStringLiteral("rttRole"), rtt.role}});
    }
    m_entryTiles.setRows(std::move(entries));

    QList<QVariantMap> landings;
    for (const Host &host : sheet.runtimeConfiguration.hosts()) {
        const FigureLine load = landingLoad(host);
        // Offline hosts are listed but not available, and their bar sits at 0. Online load maps
        // 0–100 percent onto 0–1, clamped; for example, 150 percent fills the bar.
        landings.append({{QStringLiteral("key"), landingTileKey(host.slug)},
                         {QStringLiteral("slug"), host.slug},
                         {QStringLiteral("name"), host.name},
                         {QStringLiteral("selected"), host.slug == m_current.hostSlug},
                         {QStringLiteral("online"), host.online},
                         {QStringLiteral("available"), enabled && host.online},
                         {QStringLiteral("loadText"), load.text},
                         {QStringLiteral("loadIcon"), load.icon},
                         {QStringLiteral("loadRole"), load.role},
                         {QStringLiteral("loadFraction"), host.online ? std::clamp(host.loadPercent / 100, 0.0, 1.0) : 0.0},
                         {QStringLiteral("loadKey"), QStringLiteral("landing-node-load-") + host.slug},
                         {QStringLiteral("loadBarKey"), QStringLiteral("landing-node-load-bar-") + host.slug}});
    }
    m_landingTiles.setRows(std::move(landings));
}

void RouteSheetViewModel::refresh() {
    // The shown issue is set from m_sheetIssue on every refresh, before the tiles are rebuilt and
    // the state signal is emitted.
    m_shownIssue.set(m_sheetIssue);
    rebuildTiles();
    Q_EMIT stateChanged();
}

QString RouteSheetViewModel::hintText() const {
    // A problem with the pending choice takes the hint first; otherwise the hint is empty once
    // something has changed, and it says there are no changes when nothing has.
    const RouteProblem problem = routeProblem(m_current, sheet().runtimeConfiguration);
    if (problem != RouteProblem::none)
        return routeUnusableIssue(problem).title();
    return changed() ? QString() : ClientCopy::text(u"route_no_changes");
}

QString RouteSheetViewModel::hintIcon() const {
    if (!applicable())
        return QStringLiteral("error");
    return changed() ? QString() : QStringLiteral("info");
}

QString RouteSheetViewModel::hintRole() const { return applicable() ? mutedRole() : QStringLiteral("danger"); }

void RouteSheetViewModel::replaceIssue(std::optional<ClientIssue> issue) {
    // The previous issue is passed to the controller to dismiss only when the issue is being
    // cleared; replacing it with a new issue does not dismiss the old one.
    const std::optional<ClientIssue> previous = std::exchange(m_sheetIssue, std::move(issue));
    if (!m_sheetIssue && m_controller)
        m_controller->dismissIssue(previous);
}

void RouteSheetViewModel::selectEntry(const QString &name) {
    // Names not in the configuration are ignored, as are picks made while busy.
    if (busy() || !sheet().runtimeConfiguration.entryNodesByName().contains(name))
        return;
    m_current.entryNode = name;
    replaceIssue(std::nullopt);
    refresh();
}

void RouteSheetViewModel::selectLanding(const QString &slug) {
    const auto &hosts = sheet().runtimeConfiguration.hostsBySlug();
    const auto host = hosts.constFind(slug);
    // Unknown or offline hosts cannot be chosen, matching the focus map, which lists only online
    // hosts.
    if (busy() || host == hosts.constEnd() || !host->online)
        return;
    m_current.hostSlug = slug;
    replaceIssue(std::nullopt);
    refresh();
}

void RouteSheetViewModel::apply() {
    // Tested again against the state's configuration, which may have moved on.
    if (!m_controller || m_applying || !changed() ||
        !isRouteApplicable(m_current, m_controller->state().runtimeConfiguration()))
        return;
    // Set before the task starts, so a second apply returns early; the old issue is cleared and
    // the tiles refresh to their unavailable form.
    m_applying = true;
    m_sheetIssue.reset();
    refresh();
    // The task is not awaited here; its result arrives through applyFinished, and only while the
    // sheet still exists.
    runRouteApply(QPointer<RouteSheetViewModel>(this), m_controller, m_current);
}

void RouteSheetViewModel::applyFinished(const OperationResult &result) {
    // On success the sheet only signals finished and leaves m_applying set; on failure it becomes
    // editable again with the result's issue shown.
    if (result.success) {
        Q_EMIT finished();
        return;
    }
    m_applying = false;
    m_sheetIssue = result.issue;
    refresh();
}

bool RouteSheetViewModel::close() {
    if (busy())
        return false;
    // The sheet's issue is handed to the controller to dismiss and is cleared in the same step.
    if (m_controller)
        m_controller->dismissIssue(std::exchange(m_sheetIssue, std::nullopt));
    Q_EMIT finished();
    return true;
}

void RouteSheetViewModel::closeIssue() {
    if (busy())
        return;
    replaceIssue(std::nullopt);
    refresh();
}

// Built fresh on each request from the configuration and the pending choice. Offline hosts are
// left out, and the selected landing key is set only when the selected host is online.
RouteFocusMap RouteSheetViewModel::focusMap(int entryColumns) const {
    RouteFocusMap map;
    const RuntimeConfiguration &configuration = sheet().runtimeConfiguration;
    for (const EdgeNode &node : configuration.entryNodes()) {
        if (node.name == m_current.entryNode)
            map.selectedEntry = int(map.entryKeys.size());
        map.entryKeys.append(entryTileKey(node.name));
    }
    map.entryColumns = entryColumns;
    for (const Host &host : configuration.hosts()) {
        if (!host.online)
            continue;
        map.onlineLandingKeys.append(landingTileKey(host.slug));
        if (host.slug == m_current.hostSlug)
            map.selectedLandingKey = landingTileKey(host.slug);
    }
    map.canApply = canApply();
    return map;
}

QString RouteSheetViewModel::focusTarget(const QString &fromKey, const QString &direction, int entryColumns) const {
    // Direction names come from QML; any other string does not move focus.
    static const QHash<QString, FocusDirection> directions{{QStringLiteral("up"), FocusDirection::up},
                                                           {QStringLiteral("down"), FocusDirection::down},
                                                           {QStringLiteral("left"), FocusDirection::left},
                                                           {QStringLiteral("right"), FocusDirection::right}};
    const auto found = directions.constFind(direction);
    if (found == directions.constEnd())
        return {};
    return routeFocusTarget(focusMap(entryColumns), fromKey, *found);
}

QString RouteSheetViewModel::initialFocus(int entryColumns) const { return routeInitialFocus(focusMap(entryColumns)); }

} // namespace brimlo

#include "moc_route_sheet_view_model.cpp"
