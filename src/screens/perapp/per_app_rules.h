#pragma once
// The per-application editor's rules: which installed applications are listed for a query,
// what the list shows when none is, when done may run, and the home row's summary.

#include "controller/selectors.h"

#include <QList>
#include <QString>

namespace brimlo {

// The query as matched: trimmed and in lower case.
QString normalisedAppQuery(const QString &query);

struct PerAppFilterResult {
    QList<qsizetype> listed; // indices into the installed list, in its order
    bool hasSystemApps = false;        // the installed list holds a system application
    bool hiddenMatchingSystemApp = false; // a system application matched but is hidden
    bool operator==(const PerAppFilterResult &) const = default;
};

// An application matches when the normalised query is empty or its search key (name and
// package name, lower case) contains it; it is listed when it matches and is not a system
// application, or system applications are shown.
PerAppFilterResult filterInstalledApps(const QList<InstalledApplication> &apps, const QString &query,
                                       bool showSystemApps);

// The last filter result, reused while the list, the normalised query and the system flag stay.
class PerAppFilterCache {
public:
    const PerAppFilterResult &filter(const QList<InstalledApplication> &apps, const QString &query,
                                     bool showSystemApps);

private:
    QList<InstalledApplication> m_apps;
    QString m_query;
    bool m_showSystemApps = false;
    bool m_valid = false;
    PerAppFilterResult m_result;
};

enum class PerAppEmptyState { none, systemAppsHidden, noMatch, failed, loading, empty };

// What the list area shows when no application is listed.
PerAppEmptyState perAppEmptyState(qsizetype listedCount, InstalledAppsLoadState loadState,
                                  bool hiddenMatchingSystemApp, const QString &normalisedQuery);
QString perAppEmptyStateName(PerAppEmptyState state);

// The package list the mode edits: the allowed set in whitelist mode, the disallowed one in
// blacklist mode, none in global mode.
const QSet<QString> *perAppModeList(const PerAppRules &rules, PerAppMode mode);

// Done is refused while busy and while a whitelist is empty.
bool perAppDoneEnabled(bool busy, PerAppMode mode, const PerAppRules &rules);

// The home row's subtitle: saving while the rules are applied, else the mode with its count.
QString perAppSummaryText(const PerAppSummary &summary);

// The pixel size to decode an application icon of 40 × 40 at: 40 × ratio rounded up and kept
// within 1 to 512 when the ratio exceeds 1.5; 0 (the image's own size) otherwise.
int appIconDecodeSize(double devicePixelRatio);

} // namespace brimlo
