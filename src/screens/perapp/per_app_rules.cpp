/*
 * Pure rules behind the per-application editor and its home row. filterInstalledApps walks the
 * installed list once, recording matching indices and two flags; perAppEmptyState later uses those
 * flags to choose what an empty list explains. PerAppFilterCache keeps one result and recomputes
 * it only when the list, the normalised query or the system flag changes. The remaining functions
 * map the rules and summary to the mode's package set, whether done is enabled, the summary text
 * from ClientCopy, and an icon decode size.
 */
#include "screens/perapp/per_app_rules.h"

#include "copy/client_copy.h"

#include <algorithm>
#include <cmath>

namespace brimlo {

QString normalisedAppQuery(const QString &query) { return query.trimmed().toLower(); }

PerAppFilterResult filterInstalledApps(const QList<InstalledApplication> &apps, const QString &query,
                                       bool showSystemApps) {
    // The query is normalised here as well, so callers may pass raw input; the cache passes one
    // already normalised, and normalising it again leaves it unchanged.
    const QString needle = normalisedAppQuery(query);
    PerAppFilterResult result;
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const InstalledApplication &app = apps.at(i);
        // Set before the match test, so the flag reflects the whole installed list and not only
        // the matches.
        if (app.isSystem)
            result.hasSystemApps = true;
        const bool matches = needle.isEmpty() || app.searchKey.contains(needle);
        if (!matches)
            continue;
        // A hidden match is remembered so the empty state can say that system applications are
        // hidden rather than that nothing matched.
        if (app.isSystem && !showSystemApps) {
            result.hiddenMatchingSystemApp = true;
            continue;
        }
        result.listed.append(i);
    }
    return result;
}

const PerAppFilterResult &PerAppFilterCache::filter(const QList<InstalledApplication> &apps, const QString &query,
                                                    bool showSystemApps) {
    const QString needle = normalisedAppQuery(query);
    // isSharedWith is the cheap test for the same implicitly shared list; the element comparison
    // catches an equal list built separately.
    const bool sameList = m_apps.isSharedWith(apps) || m_apps == apps;
    // The returned reference is to m_result, so its contents change when a later call recomputes.
    if (!m_valid || !sameList || needle != m_query || showSystemApps != m_showSystemApps) {
        m_result = filterInstalledApps(apps, needle, showSystemApps);
        m_apps = apps;
        m_query = needle;
        m_showSystemApps = showSystemApps;
        m_valid = true;
    }
    return m_result;
}

PerAppEmptyState perAppEmptyState(qsizetype listedCount, InstalledAppsLoadState loadState,
                                  bool hiddenMatchingSystemApp, const QString &normalisedQuery) {
    if (listedCount > 0)
        return PerAppEmptyState::none;
    // With nothing listed, a ready list explains why, a failed load reports itself, and idle and
    // loading both read as loading. Example: ready, no hidden match and query "abc" gives noMatch.
    switch (loadState) {
    case InstalledAppsLoadState::ready:
        if (hiddenMatchingSystemApp)
            return PerAppEmptyState::systemAppsHidden;
        if (!normalisedQuery.isEmpty())
            return PerAppEmptyState::noMatch;
        return PerAppEmptyState::empty;
    case InstalledAppsLoadState::failed:
        return PerAppEmptyState::failed;
    case InstalledAppsLoadState::idle:
    case InstalledAppsLoadState::loading:
        break;
    }
    return PerAppEmptyState::loading;
}

// Stable names for the views; empty falls through to the final return.
QString perAppEmptyStateName(PerAppEmptyState state) {
    switch (state) {
    case PerAppEmptyState::none:
        return QStringLiteral("none");
    case PerAppEmptyState::systemAppsHidden:
        return QStringLiteral("systemAppsHidden");
    case PerAppEmptyState::noMatch:
        return QStringLiteral("noMatch");
    case PerAppEmptyState::failed:
        return QStringLiteral("failed");
    case PerAppEmptyState::loading:
        return QStringLiteral("loading");
    case PerAppEmptyState::empty:
        break;
    }
    return QStringLiteral("empty");
}

const QSet<QString> *perAppModeList(const PerAppRules &rules, PerAppMode mode) {
    switch (mode) {
    case PerAppMode::whitelist:
        return &rules.allowed;
    case PerAppMode::blacklist:
        return &rules.disallowed;
    case PerAppMode::global:
        break;
    }
    // Global mode edits no list, so callers get null and must check for it.
    return nullptr;
}

bool perAppDoneEnabled(bool busy, PerAppMode mode, const PerAppRules &rules) {
    // Example: whitelist mode with no allowed package disables done even when not busy; a
    // blacklist may be left empty.
    return !busy && !(mode == PerAppMode::whitelist && rules.allowed.isEmpty());
}

QString perAppSummaryText(const PerAppSummary &summary) {
    // Saving takes precedence over the mode while the Android proxy settings are being applied.
    if (summary.operation == AppOperation::applyingAndroidProxySettings)
        return ClientCopy::text(u"android_proxy_saving");
    switch (summary.mode) {
    case PerAppMode::whitelist:
        return ClientCopy::text(u"android_proxy_summary_whitelist", {{QStringLiteral("count"), QVariant(qint64(summary.allowedCount))}});
    case PerAppMode::blacklist:
        return ClientCopy::text(u"android_proxy_summary_blacklist",
                                {{QStringLiteral("count"), QVariant(qint64(summary.disallowedCount))}});
    case PerAppMode::global:
        break;
    }
    return ClientCopy::text(u"android_proxy_mode_global");
}

int appIconDecodeSize(double devicePixelRatio) {
    // The negated comparison also sends NaN to 0. Example: ratio 2 gives ceil(80) = 80; ratio 1.5
    // gives 0; ratio 20 gives 800, clamped to 512.
    if (!(devicePixelRatio > 1.5))
        return 0;
    return int(std::clamp(std::ceil(40 * devicePixelRatio), 1.0, 512.0));
}

} // namespace brimlo
