// Remote-control focus in the route selection: where each arrow key goes from each item.

#include "screens/route/route_focus.h"

#include <QTest>

using namespace brimlo;

namespace {

// Five entry tiles in two columns with e3 selected; online landing tiles l0..l2 with l1 selected.
RouteFocusMap fullMap(bool canApply) {
    // With two columns the five keys lay out as rows e0 e1, e2 e3 and e4, so e3 ends the second
    // row and e4 stands alone in the last one; the expected targets below rely on this shape.
    RouteFocusMap map;
    map.entryKeys = {"e0", "e1", "e2", "e3", "e4"};
    map.selectedEntry = 3;
    map.entryColumns = 2;
    map.onlineLandingKeys = {"l0", "l1", "l2"};
    map.selectedLandingKey = "l1";
    // canApply decides whether the bottom bar offers apply beside cancel; rows that expect
    // route-apply build the map with true.
    map.canApply = canApply;
    return map;
}

} // namespace

// Both types are stored as QTest data columns and fetched back with QFETCH, which needs them
// registered as metatypes.
Q_DECLARE_METATYPE(brimlo::FocusDirection)
Q_DECLARE_METATYPE(brimlo::RouteFocusMap)

class RouteFocusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a map, the focused key, the arrow and the key expected to take focus; an
    // empty target means focus stays where it is.
    void arrowTargets_data() {
        QTest::addColumn<RouteFocusMap>("map");
        QTest::addColumn<QString>("from");
        QTest::addColumn<FocusDirection>("direction");
        QTest::addColumn<QString>("target");
        const RouteFocusMap map = fullMap(false);
        const auto up = FocusDirection::up, down = FocusDirection::down, left = FocusDirection::left,
                   right = FocusDirection::right;
        // Close sits above the grid, and down lands on the selected entry, e3 here, not on the
        // first tile.
        QTest::newRow("close down to the selected entry") << map << "route-close" << down << "e3";
        QTest::newRow("close up stays") << map << "route-close" << up << "";
        // e1 is in the first row (index 1 with two columns), so up leaves the grid for close.
        QTest::newRow("first row up to close") << map << "e1" << up << "route-close";
        QTest::newRow("second row up a row") << map << "e2" << up << "e0";
        QTest::newRow("left within the row") << map << "e3" << left << "e2";
        QTest::newRow("left at the row start stays") << map << "e2" << left << "";
        QTest::newRow("right within the row") << map << "e2" << right << "e3";
        QTest::newRow("right at the row end stays") << map << "e3" << right << "";
        // e4 is the last tile and alone in its row, so right has nowhere to go even though the row
        // has a free column.
        QTest::newRow("right past the last tile stays") << map << "e4" << right << "";
        QTest::newRow("down a row") << map << "e2" << down << "e4";
        // e3 at index 3 has nothing below it (index 5 is past e4), so down leaves the grid for the
        // selected landing l1 instead of staying.
        QTest::newRow("down without a tile below leaves the grid") << map << "e3" << down << "l1";
        QTest::newRow("last row down to the selected landing") << map << "e4" << down << "l1";
        // Up from the first landing goes back to the selected entry, e3, not to the tile that
        // happens to sit above.
        QTest::newRow("first landing up to the selected entry") << map << "l0" << up << "e3";
        QTest::newRow("landing up") << map << "l1" << up << "l0";
        QTest::newRow("landing down") << map << "l0" << down << "l1";
        // Below the last landing comes the bottom bar: cancel when apply is not offered, apply
        // when it is.
        QTest::newRow("last landing down to cancel") << map << "l2" << down << "route-cancel";
        QTest::newRow("last landing down to apply") << fullMap(true) << "l2" << down << "route-apply";
        QTest::newRow("cancel up to the last landing") << map << "route-cancel" << up << "l2";
        // Cancel and apply share a row; with no apply button, right from cancel stays put.
        QTest::newRow("cancel right without apply stays") << map << "route-cancel" << right << "";
        QTest::newRow("cancel right to apply") << fullMap(true) << "route-cancel" << right << "route-apply";
        QTest::newRow("apply left to cancel") << fullMap(true) << "route-apply" << left << "route-cancel";

        // With nothing selected in either group, every jump into a group lands on its first item
        // instead.
        RouteFocusMap unselected = fullMap(false);
        unselected.selectedEntry = -1;
        unselected.selectedLandingKey.clear();
        QTest::newRow("close down to the first entry") << unselected << "route-close" << down << "e0";
        QTest::newRow("entry down to the first online landing") << unselected << "e4" << down << "l0";
        QTest::newRow("first landing up to the first entry") << unselected << "l0" << up << "e0";

        // Without entries the grid drops out and close connects straight to the landing list.
        RouteFocusMap noEntries = fullMap(true);
        noEntries.entryKeys.clear();
        noEntries.selectedEntry = -1;
        QTest::newRow("close down to the first online landing") << noEntries << "route-close" << down << "l0";
        QTest::newRow("first landing up to close") << noEntries << "l0" << up << "route-close";

        // Without landing hosts the last entry row drops straight to the bottom bar.
        RouteFocusMap noHosts = fullMap(true);
        noHosts.onlineLandingKeys.clear();
        noHosts.selectedLandingKey.clear();
        QTest::newRow("entry down to apply without hosts") << noHosts << "e4" << down << "route-apply";
        // A key that belongs to no group gives an empty target.
        QTest::newRow("unknown item") << map << "elsewhere" << down << "";
    }
    void arrowTargets() {
        QFETCH(RouteFocusMap, map);
        QFETCH(QString, from);
        QFETCH(FocusDirection, direction);
        QTEST(routeFocusTarget(map, from, direction), "target");
    }

    // Initial focus falls through a chain: selected entry, first entry, first landing, apply, then
    // cancel. Note that once the entries are cleared the result is l0, although l1 is still the
    // selected landing key.
    void initialFocus() {
        QCOMPARE(routeInitialFocus(fullMap(false)), QStringLiteral("e3"));
        RouteFocusMap map = fullMap(true);
        map.selectedEntry = -1;
        QCOMPARE(routeInitialFocus(map), QStringLiteral("e0"));
        map.entryKeys.clear();
        QCOMPARE(routeInitialFocus(map), QStringLiteral("l0"));
        map.onlineLandingKeys.clear();
        QCOMPARE(routeInitialFocus(map), QStringLiteral("route-apply"));
        map.canApply = false;
        QCOMPARE(routeInitialFocus(map), QStringLiteral("route-cancel"));
    }
};

QTEST_APPLESS_MAIN(RouteFocusTest)
#include "tst_route_focus.moc"
