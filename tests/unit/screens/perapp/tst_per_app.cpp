// The per-application editor: filtering, empty states, done and summary rules, icon sizes, and
// the page model driving the controller on an Android client.

#include "screens/perapp/per_app_page_model.h"
#include "screens/perapp/per_app_rules.h"
#include "screens/perapp/per_app_summary_view_model.h"
#include "support/controller_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace brimlo;
using namespace brimlo::testing;

// Each type used as a QTest data column must be a registered metatype.
Q_DECLARE_METATYPE(brimlo::InstalledAppsLoadState)
Q_DECLARE_METATYPE(brimlo::PerAppEmptyState)
Q_DECLARE_METATYPE(brimlo::PerAppMode)
Q_DECLARE_METATYPE(brimlo::PerAppRules)
Q_DECLARE_METATYPE(brimlo::AppOperation)
Q_DECLARE_METATYPE(QList<qsizetype>)

namespace {

// Builds the entry with its search key from searchKeyFor(name, packageName), the key the filter
// tests depend on.
InstalledApplication app(const QString &name, const QString &packageName, bool system = false) {
    return InstalledApplication{packageName, name, system, std::nullopt,
                                InstalledApplication::searchKeyFor(name, packageName)};
}

// The order is fixed and filter results are indices into it: 0 Browser, 1 Maps, 2 Settings
// (system), 3 Phone Services (system).
QList<InstalledApplication> installed() {
    return {app(QStringLiteral("Browser"), QStringLiteral("com.example.browser")),
            app(QStringLiteral("Maps"), QStringLiteral("com.Google.Navigation")),
            app(QStringLiteral("Settings"), QStringLiteral("com.android.settings"), true),
            app(QStringLiteral("Phone Services"), QStringLiteral("com.android.phone"), true)};
}

// An Android client whose runtime lists the installed applications above.
struct AndroidClient {
    ControllerHarness harness;
    std::unique_ptr<ScreenContext> context;

    // Platform, starting rules, bootstrap and installed list are all set before build(), so the
    // controller starts as an Android client with these rules.
    explicit AndroidClient(PerAppRules rules = {}) {
        harness.identity->platform = QStringLiteral("android");
        harness.identity->preferences->perApp = rules;
        harness.link->bootstrap = readyBootstrap(QStringLiteral("android"));
        harness.link->installedApps = installed();
        harness.build();
        context = std::make_unique<ScreenContext>(harness.controller, false);
    }
    // settle() before returning lets any load the page starts on setContext finish first.
    std::unique_ptr<PerAppPageModel> open() {
        auto page = std::make_unique<PerAppPageModel>();
        page->setContext(context.get());
        settle();
        return page;
    }
};

// Collects the key field of each row, in the order the page lists them.
QStringList rowKeys(PerAppPageModel &page) {
    QStringList keys;
    for (const QVariantMap &row : page.apps()->rows())
        keys.append(row.value(QStringLiteral("key")).toString());
    return keys;
}

PerAppRules rulesOf(PerAppMode mode, QSet<QString> allowed = {}, QSet<QString> disallowed = {}) {
    return PerAppRules{mode, std::move(allowed), std::move(disallowed)};
}

} // namespace

class PerAppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("showSystem");
        QTest::addColumn<QList<qsizetype>>("listed");
        QTest::addColumn<bool>("hiddenMatch");
        // With an empty query every app matches. When system apps are hidden, the hidden ones
        // still count as a hidden match, so hiddenMatch is true.
        QTest::newRow("all, system hidden") << "" << false << QList<qsizetype>{0, 1} << true;
        QTest::newRow("all, system shown") << "" << true << QList<qsizetype>{0, 1, 2, 3} << false;
        // Matching ignores case: mAPS finds Maps by name, and GOOGLE.nav finds it by the package
        // com.Google.Navigation alone.
        QTest::newRow("name in any case") << "mAPS" << false << QList<qsizetype>{1} << false;
        QTest::newRow("package only, any case") << "GOOGLE.nav" << false << QList<qsizetype>{1} << false;
        QTest::newRow("trimmed") << "  browser  " << false << QList<qsizetype>{0} << false;
        // android matches only the two system packages: hidden, they leave nothing listed and a
        // hidden match; shown, they are listed as 2 and 3.
        QTest::newRow("only system matches, hidden") << "android" << false << QList<qsizetype>{} << true;
        QTest::newRow("only system matches, shown") << "android" << true << QList<qsizetype>{2, 3} << false;
        // zzz matches no app, system or not, so there is no hidden match either.
        QTest::newRow("nothing matches") << "zzz" << false << QList<qsizetype>{} << false;
    }
    void filter() {
        QFETCH(QString, query);
        QFETCH(bool, showSystem);
        const PerAppFilterResult result = filterInstalledApps(installed(), query, showSystem);
        QTEST(result.listed, "listed");
        QTEST(result.hiddenMatchingSystemApp, "hiddenMatch");
        // hasSystemApps describes the whole input regardless of the query; the first two entries
        // alone have no system app.
        QVERIFY(result.hasSystemApps);
        QVERIFY(!filterInstalledApps(installed().mid(0, 2), query, showSystem).hasSystemApps);
    }

    void filterCacheFollowsItsInputs() {
        PerAppFilterCache cache;
        const QList<InstalledApplication> apps = installed();
        QCOMPARE(cache.filter(apps, QStringLiteral("maps"), false).listed, QList<qsizetype>{1});
        // The padded, upper-case query must give the same indices as the plain one.
        QCOMPARE(cache.filter(apps, QStringLiteral(" MAPS "), false).listed, QList<qsizetype>{1});
        QCOMPARE(cache.filter(apps, QString(), true).listed, (QList<qsizetype>{0, 1, 2, 3}));
        // Without Browser the indices shift down: Maps is 0, Settings 1 and Phone Services 2, so a
        // cached result must not survive a changed list.
        QCOMPARE(cache.filter(apps.mid(1), QString(), true).listed, (QList<qsizetype>{0, 1, 2}));
    }

    void emptyState_data() {
        QTest::addColumn<int>("listed");
        QTest::addColumn<InstalledAppsLoadState>("load");
        QTest::addColumn<bool>("hiddenMatch");
        QTest::addColumn<QString>("query");
        QTest::addColumn<PerAppEmptyState>("state");
        using L = InstalledAppsLoadState;
        using E = PerAppEmptyState;
        // Precedence: anything listed gives none. The load state comes next, so failed wins even
        // with a query. Then a hidden system match beats noMatch, and empty is only for an empty
        // query.
        QTest::newRow("listed") << 2 << L::ready << true << "x" << E::none;
        QTest::newRow("hidden system match beats no match") << 0 << L::ready << true << "android" << E::systemAppsHidden;
        QTest::newRow("no match") << 0 << L::ready << false << "zzz" << E::noMatch;
        QTest::newRow("ready and empty") << 0 << L::ready << false << "" << E::empty;
        QTest::newRow("failed") << 0 << L::failed << false << "zzz" << E::failed;
        QTest::newRow("loading") << 0 << L::loading << false << "" << E::loading;
        // idle is treated like loading, so a page whose load has not started shows the loading
        // state.
        QTest::newRow("idle") << 0 << L::idle << false << "" << E::loading;
    }
    void emptyState() {
        QFETCH(int, listed);
        QFETCH(InstalledAppsLoadState, load);
        QFETCH(bool, hiddenMatch);
        QFETCH(QString, query);
        QTEST(perAppEmptyState(listed, load, hiddenMatch, query), "state");
    }

    void doneEnabled_data() {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<PerAppMode>("mode");
        QTest::addColumn<PerAppRules>("rules");
        QTest::addColumn<bool>("enabled");
        const QSet<QString> one{QStringLiteral("a")};
        QTest::newRow("global") << false << PerAppMode::global << PerAppRules{} << true;
        QTest::newRow("empty whitelist") << false << PerAppMode::whitelist << PerAppRules{} << false;
        // The mode argument decides, not the mode inside the rules: whitelist needs at least one
        // allowed app, blacklist may be empty, and busy disables done in any mode.
        QTest::newRow("whitelist with one") << false << PerAppMode::whitelist << rulesOf(PerAppMode::global, one) << true;
        QTest::newRow("empty blacklist") << false << PerAppMode::blacklist << PerAppRules{} << true;
        QTest::newRow("busy") << true << PerAppMode::global << PerAppRules{} << false;
    }
    void doneEnabled() {
        QFETCH(bool, busy);
        QFETCH(PerAppMode, mode);
        QFETCH(PerAppRules, rules);
        QTEST(perAppDoneEnabled(busy, mode, rules), "enabled");
    }

    void summary_data() {
        QTest::addColumn<PerAppMode>("mode");
        QTest::addColumn<AppOperation>("operation");
        QTest::addColumn<QString>("text");
        QTest::newRow("global") << PerAppMode::global << AppOperation::idle << "全局";
        QTest::newRow("whitelist") << PerAppMode::whitelist << AppOperation::idle << "白名单：2 个应用";
        QTest::newRow("blacklist") << PerAppMode::blacklist << AppOperation::idle << "黑名单：3 个应用";
        QTest::newRow("saving") << PerAppMode::blacklist << AppOperation::applyingAndroidProxySettings << "正在保存…";
        QTest::newRow("other operation") << PerAppMode::global << AppOperation::savingPreferences << "全局";
    }
    void summary() {
        QFETCH(PerAppMode, mode);
        QFETCH(AppOperation, operation);
        // With 2 and 3 as the first two fields, the expected texts show 2 for the whitelist and 3
        // for the blacklist. applyingAndroidProxySettings replaces the text, while
        // savingPreferences does not.
        PerAppSummary summary{2, 3, false, operation, mode};
        QTEST(perAppSummaryText(summary), "text");
    }

    void iconDecodeSize_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("size");
        // Ratios up to 1.5 give 0, meaning the icon's own size. Above that the size is 40 × ratio
        // rounded up: 1.51 gives 60.4, so 61; 2 gives 80; 3 gives 120; 20 gives 800, capped at
        // 512.
        QTest::newRow("1: own size") << 1.0 << 0;
        QTest::newRow("1.5: own size") << 1.5 << 0;
        QTest::newRow("1.51 rounds up") << 1.51 << 61;
        QTest::newRow("2") << 2.0 << 80;
        QTest::newRow("3") << 3.0 << 120;
        QTest::newRow("capped at 512") << 20.0 << 512;
    }
    void iconDecodeSize() {
        QFETCH(double, ratio);
        QTEST(appIconDecodeSize(ratio), "size");
    }

    // A list mode requests the applications once; global mode never does.
    void opensWithACopyAndLoadsOnce() {
        // Starts in blacklist mode with Browser disallowed; only the two non-system apps are
        // listed, in list order, and Browser's row is selected.
        AndroidClient client(rulesOf(PerAppMode::blacklist, {}, {QStringLiteral("com.example.browser")}));
        auto page = client.open();
        QCOMPARE(page->mode(), QStringLiteral("blacklist"));
        QCOMPARE(client.harness.link->count(QStringLiteral("listInstalledApps")), 1);
        QCOMPARE(rowKeys(*page), (QStringList{QStringLiteral("installed-app-com.example.browser"),
                                              QStringLiteral("installed-app-com.Google.Navigation")}));
        QVERIFY(page->apps()->rows().first().value(QStringLiteral("selected")).toBool());
        QCOMPARE(page->selectedText(), QStringLiteral("已选 1 个"));
        // Switching to whitelist and back does not request the list again; the count stays at 1.
        page->chooseMode(QStringLiteral("whitelist"));
        page->chooseMode(QStringLiteral("blacklist"));
        settle();
        QCOMPARE(client.harness.link->count(QStringLiteral("listInstalledApps")), 1);

        // Default rules are global: no list is requested and done is enabled straight away.
        AndroidClient global;
        auto globalPage = global.open();
        QCOMPARE(global.harness.link->count(QStringLiteral("listInstalledApps")), 0);
        QVERIFY(globalPage->doneEnabled());
    }

    void whitelistNeedsOneApplication() {
        AndroidClient client;
        auto page = client.open();
        page->chooseMode(QStringLiteral("whitelist"));
        settle();
        QVERIFY(page->whitelistEmpty());
        QVERIFY(!page->doneEnabled());
        // toggleApp adds the package to the allowed set and a second toggle removes it, which
        // disables done again.
        page->toggleApp(QStringLiteral("com.example.browser"));
        QVERIFY(page->doneEnabled());
        QCOMPARE(page->selectedText(), QStringLiteral("已选 1 个"));
        page->toggleApp(QStringLiteral("com.example.browser"));
        QVERIFY(!page->doneEnabled());
    }

    // Both lists survive a change of mode; the search and the system switch start over.
    void modeChangeKeepsBothLists() {
        AndroidClient client(rulesOf(PerAppMode::whitelist, {QStringLiteral("com.example.browser")}));
        auto page = client.open();
        // The query and the system switch are both reset by chooseMode.
        page->setQuery(QStringLiteral("maps"));
        page->toggleSystemApps();
        page->chooseMode(QStringLiteral("blacklist"));
        QCOMPARE(page->query(), QString());
        QVERIFY(!page->showSystemApps());
        // In blacklist mode a toggle goes into disallowed, while the allowed set from the start is
        // kept.
        page->toggleApp(QStringLiteral("com.Google.Navigation"));
        page->chooseMode(QStringLiteral("whitelist"));
        QCOMPARE(page->rules().allowed, QSet<QString>{QStringLiteral("com.example.browser")});
        QCOMPARE(page->rules().disallowed, QSet<QString>{QStringLiteral("com.Google.Navigation")});
    }

    // Done applies the rules with the chosen mode and global routing, and closes the page.
    void doneAppliesAndCloses() {
        AndroidClient client;
        auto page = client.open();
        QSignalSpy closed(page.get(), &PerAppPageModel::closeRequested);
        // settle() lets the list load the mode change starts finish before the toggle.
        page->chooseMode(QStringLiteral("blacklist"));
        settle();
        page->toggleApp(QStringLiteral("com.example.browser"));
        page->done();
        settle();
        QCOMPARE(closed.size(), 1);
        const ClientPreferences sent = client.harness.link->sentPreferences.last();
        QCOMPARE(sent.perApp.mode, PerAppMode::blacklist);
        QCOMPARE(sent.perApp.disallowed, QSet<QString>{QStringLiteral("com.example.browser")});
        // Routing is sent as global whatever it was before.
        QCOMPARE(sent.routingMode, RoutingMode::global);
    }

    // A refused apply keeps the page with its own issue; retry applies again; closing the issue
    // dismisses it in the controller too.
    void failedApplyKeepsThePage() {
        AndroidClient client;
        auto page = client.open();
        QSignalSpy closed(page.get(), &PerAppPageModel::closeRequested);
        page->chooseMode(QStringLiteral("blacklist"));
        settle();
        // Only the next setPreferences is rejected; the page stays open with its own issue, which
        // the controller state also holds.
        client.harness.link->fail(QStringLiteral("setPreferences"),
                                  RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        page->done();
        settle();
        QCOMPARE(closed.size(), 0);
        QVERIFY(page->issue()->shown());
        QVERIFY(page->issueIsLocal());
        QCOMPARE(page->issue()->title(), QStringLiteral("服务响应异常"));
        QVERIFY(client.harness.state().issue());

        // Closing the page's issue clears the controller's issue as well.
        page->closeIssue();
        QVERIFY(!page->issue()->shown());
        QVERIFY(!client.harness.state().issue());

        client.harness.link->fail(QStringLiteral("setPreferences"),
                                  RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        page->done();
        settle();
        QVERIFY(page->issueIsLocal());
        // The retry sends a third setPreferences, after two rejected ones, which succeeds and
        // closes the page.
        page->retryIssue();
        settle();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(client.harness.link->count(QStringLiteral("setPreferences")), 3);
    }

    // A failed load shows the state's issue (not the page's own: no close); retry reloads.
    void failedLoadShowsTheLoadIssue() {
        AndroidClient client;
        // Makes listInstalledApps reject with a StateError, so the list mode load below fails.
        client.harness.link->failVoid(QStringLiteral("listInstalledApps"), StateError(QStringLiteral("no package manager")));
        auto page = client.open();
        page->chooseMode(QStringLiteral("whitelist"));
        settle();
        QCOMPARE(page->emptyState(), QStringLiteral("failed"));
        // The issue stands in for the list: no list, no message.
        QVERIFY(!page->listShown());
        QVERIFY(!page->emptyMessageShown());
        QCOMPARE(page->emptyMessage(), QString());
        QVERIFY(page->issue()->shown());
        QCOMPARE(page->issue()->title(), QStringLiteral("设备环境不兼容"));
        QVERIFY(!page->issueIsLocal());
        // Retrying the state's issue reloads the list; the second request succeeds, giving a shown
        // list and no issue.
        page->retryIssue();
        settle();
        QCOMPARE(client.harness.link->count(QStringLiteral("listInstalledApps")), 2);
        QCOMPARE(page->emptyState(), QStringLiteral("none"));
        QVERIFY(page->listShown());
        QVERIFY(page->listMode());
        QVERIFY(!page->issue()->shown());
    }

    // Leaving resets the list and dismisses the page's issue, after the page is gone.
    void leavingResetsTheListAfterwards() {
        AndroidClient client;
        auto page = client.open();
        page->chooseMode(QStringLiteral("blacklist"));
        settle();
        client.harness.link->fail(QStringLiteral("setPreferences"),
                                  RuntimeError(QStringLiteral("refused"), QStringLiteral("internal")));
        page->done();
        settle();
        // After the failed apply, the list is still loaded and the controller still holds an
        // issue.
        QCOMPARE(client.harness.state().installedAppsLoadState(), InstalledAppsLoadState::ready);
        QVERIFY(client.harness.state().issue());
        // The cleanup is deferred: right after the page is destroyed the list is still ready.
        page.reset();
        QCOMPARE(client.harness.state().installedAppsLoadState(), InstalledAppsLoadState::ready);
        // Once deferred work runs, the list is reset to idle and emptied, the issue is dismissed,
        // and the preferences stay global because the rejected blacklist never applied.
        settle();
        QCOMPARE(client.harness.state().installedAppsLoadState(), InstalledAppsLoadState::idle);
        QVERIFY(client.harness.state().installedApps().isEmpty());
        QVERIFY(!client.harness.state().issue());
        QCOMPARE(client.harness.state().preferences().perApp.mode, PerAppMode::global);
    }

    void summaryRowOnlyOnAndroid() {
        // The whitelist count of 2 comes from the two allowed entries.
        AndroidClient android(rulesOf(PerAppMode::whitelist, {QStringLiteral("a"), QStringLiteral("b")}));
        PerAppSummaryViewModel summary;
        summary.setContext(android.context.get());
        QVERIFY(summary.available());
        QCOMPARE(summary.subtitle(), QStringLiteral("白名单：2 个应用"));

        // The default harness is not Android, so the summary row is unavailable.
        ControllerHarness desktop;
        desktop.build();
        ScreenContext context(desktop.controller, false);
        PerAppSummaryViewModel desktopSummary;
        desktopSummary.setContext(&context);
        QVERIFY(!desktopSummary.available());
    }
};

QTEST_MAIN(PerAppTest)
#include "tst_per_app.moc"
