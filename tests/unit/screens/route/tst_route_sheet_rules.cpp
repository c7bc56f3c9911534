// The route selection's numbers and figure lines: dialog box, grids, tiles, bottom bar, RTT
// and load lines.

#include "screens/route/route_figures.h"
#include "screens/route/route_sheet_layout.h"

#include <QTest>

using namespace brimlo;

namespace {

// All nodes share one name; the rows differ only in the measured RTT and the tested flag.
EdgeNode node(std::optional<int> rtt, bool tested) { return EdgeNode{QStringLiteral("hk-1"), rtt, tested}; }

// The rows differ only in the online flag and the load.
Host host(bool online, double load) { return Host{QStringLiteral("Tokyo"), QStringLiteral("tokyo"), online, load}; }

} // namespace

// The optional types appear as QTest data columns, so they must be registered alongside the plain
// node.
Q_DECLARE_METATYPE(brimlo::EdgeNode)
Q_DECLARE_METATYPE(std::optional<brimlo::EdgeNode>)
Q_DECLARE_METATYPE(std::optional<brimlo::Host>)

class RouteSheetRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin the box rules. Each inset lies between 16 and 32: 28.8 at 720x480, 32 from
    // 960x600 up, 16 at 300x200. maxHeight is the height minus both vertical insets, capped at
    // 680. maxWidth is the width minus both insets, capped at 720. minWidth is 560 unless less
    // room is left. For example, at 720x480 maxWidth is 720 - 57.6 = 662.4 and maxHeight is 480 -
    // 57.6 = 422.4; at 20x20, 20 - 32 is negative and every limit reads 0.
    void dialogBox_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("horizontalInset");
        QTest::addColumn<double>("verticalInset");
        QTest::addColumn<double>("minWidth");
        QTest::addColumn<double>("maxWidth");
        QTest::addColumn<double>("maxHeight");
        QTest::newRow("960x600") << 960.0 << 600.0 << 32.0 << 32.0 << 560.0 << 720.0 << 536.0;
        QTest::newRow("720x480") << 720.0 << 480.0 << 28.8 << 28.8 << 560.0 << 662.4 << 422.4;
        QTest::newRow("300x200 floors") << 300.0 << 200.0 << 16.0 << 16.0 << 268.0 << 268.0 << 168.0;
        QTest::newRow("2000x1400 caps") << 2000.0 << 1400.0 << 32.0 << 32.0 << 560.0 << 720.0 << 680.0;
        QTest::newRow("20x20 never negative") << 20.0 << 20.0 << 16.0 << 16.0 << 0.0 << 0.0 << 0.0;
    }
    // Only the window size goes in; the insets and limits come back as one RouteDialogBox.
    void dialogBox() {
        QFETCH(double, width);
        QFETCH(double, height);
        const RouteDialogBox box = routeDialogBox(width, height);
        QTEST(box.horizontalInset, "horizontalInset");
        QTEST(box.verticalInset, "verticalInset");
        QTEST(box.minWidth, "minWidth");
        QTEST(box.maxWidth, "maxWidth");
        QTEST(box.maxHeight, "maxHeight");
    }

    // The dialog takes its content height up to the box's maxHeight. A 900 tall content gives 536
    // in a 600 window (600 - 64) and 680 in a 1400 window, where the cap applies. A 20 tall window
    // leaves 0.
    void dialogHeight_data() {
        QTest::addColumn<double>("windowHeight");
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("expected");
        QTest::newRow("content fits") << 600.0 << 300.0 << 300.0;
        QTest::newRow("content at the maximum") << 600.0 << 536.0 << 536.0;
        QTest::newRow("content taller: the maximum") << 600.0 << 900.0 << 536.0;
        QTest::newRow("tall window caps at 680") << 1400.0 << 900.0 << 680.0;
        QTest::newRow("no room") << 20.0 << 300.0 << 0.0;
    }
    void dialogHeight() {
        QFETCH(double, windowHeight);
        QFETCH(double, content);
        // The width is fixed at 960 because only the height limit matters here.
        QTEST(routeDialogHeight(routeDialogBox(960, windowHeight), content), "expected");
    }

    // The rows approach each threshold from both sides. On the page there are two entry columns
    // from width 300 with text scale below 1.6, and always one landing column. In the dialog,
    // entry columns go 3 from 620, 2 from 420 and 1 below that. Landing columns are 2 from 560 at
    // scale 1 and drop to 1 at 559, at scale 1.6, or on a television even at 700. A 1.8 scale at
    // 420 still keeps two entry columns.
    void gridColumns_data() {
        QTest::addColumn<bool>("fullPage");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("television");
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("landing");
        QTest::newRow("page 300") << true << 300.0 << 1.0 << false << 2 << 1;
        QTest::newRow("page 299") << true << 299.0 << 1.0 << false << 1 << 1;
        QTest::newRow("page 300 at 1.6") << true << 300.0 << 1.6 << false << 1 << 1;
        QTest::newRow("page 300 at 1.59") << true << 300.0 << 1.59 << false << 2 << 1;
        QTest::newRow("page wide stays one landing column") << true << 1000.0 << 1.0 << false << 2 << 1;
        QTest::newRow("dialog 620") << false << 620.0 << 1.0 << false << 3 << 2;
        QTest::newRow("dialog 620 at 1.6") << false << 620.0 << 1.6 << false << 2 << 1;
        QTest::newRow("dialog 619") << false << 619.0 << 1.0 << false << 2 << 2;
        QTest::newRow("dialog 560") << false << 560.0 << 1.0 << false << 2 << 2;
        QTest::newRow("dialog 559") << false << 559.0 << 1.0 << false << 2 << 1;
        QTest::newRow("dialog 420 at 1.8") << false << 420.0 << 1.8 << false << 2 << 1;
        QTest::newRow("dialog 419") << false << 419.0 << 1.0 << false << 1 << 1;
        QTest::newRow("dialog television") << false << 700.0 << 1.0 << true << 3 << 1;
    }
    void gridColumns() {
        QFETCH(bool, fullPage);
        QFETCH(double, width);
        QFETCH(double, textScale);
        QFETCH(bool, television);
        // Both counts read the same width and scale; only the landing count also takes the
        // television flag.
        QTEST(entryGridColumns(width, textScale, fullPage), "entry");
        QTEST(landingGridColumns(width, textScale, fullPage, television), "landing");
    }

    // Width is shared out after the gaps between columns: (600 - 2*12)/3 = 192; (301 - 8)/2 =
    // 146.5, floored to 146; with 10 - 24 negative the result is 0, not a negative width.
    void tileWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("gap");
        QTest::addColumn<double>("expected");
        QTest::newRow("three in the dialog") << 600.0 << 3 << 12 << 192.0;
        QTest::newRow("two on the page floors") << 301.0 << 2 << 8 << 146.0;
        QTest::newRow("one takes all") << 500.0 << 1 << 12 << 500.0;
        QTest::newRow("too narrow gives 0") << 10.0 << 3 << 12 << 0.0;
    }
    void tileWidth() {
        QFETCH(double, width);
        QFETCH(int, columns);
        QFETCH(int, gap);
        QTEST(routeTileWidth(width, columns, gap), "expected");
    }

    // The text scale is clamped to the range 1 to 2. Entry tiles are 72 at scale 1 and grow 36 per
    // unit (1.5 gives 90, 2 gives 108). Landing tiles are always 6 taller.
    void tileHeights_data() {
        QTest::addColumn<double>("textScale");
        QTest::addColumn<double>("entry");
        QTest::addColumn<double>("landing");
        QTest::newRow("0.5 clamps to 1") << 0.5 << 72.0 << 78.0;
        QTest::newRow("1") << 1.0 << 72.0 << 78.0;
        QTest::newRow("1.5") << 1.5 << 90.0 << 96.0;
        QTest::newRow("2") << 2.0 << 108.0 << 114.0;
        QTest::newRow("3 clamps to 2") << 3.0 << 108.0 << 114.0;
    }
    void tileHeights() {
        QFETCH(double, textScale);
        QTEST(entryTileHeight(textScale), "entry");
        QTEST(landingTileHeight(textScale), "landing");
    }

    // true gives 8, the gap the page rows of the tile width test use, and false gives 12, as in
    // the dialog.
    void gridGaps() {
        QCOMPARE(routeGridGap(true), 8);
        QCOMPARE(routeGridGap(false), 12);
    }

    // The bar turns compact below width 480, or at 480 once the text scale reaches 1.5; 1.49 keeps
    // it full.
    void bottomBarCompact_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("expected");
        QTest::newRow("479") << 479.0 << 1.0 << true;
        QTest::newRow("480") << 480.0 << 1.0 << false;
        QTest::newRow("480 at 1.5") << 480.0 << 1.5 << true;
        QTest::newRow("480 at 1.49") << 480.0 << 1.49 << false;
    }
    void bottomBarCompact() {
        QFETCH(double, width);
        QFETCH(double, textScale);
        QTEST(routeBottomBarCompact(width, textScale), "expected");
    }

    // Bands: below 120 ms is positive, 120 up to 259 is warning, 260 and more is danger. A
    // measured time is shown even while tested is false. No time and untested reads as testing; no
    // time but tested reads as failed.
    void entryTileRttLine_data() {
        QTest::addColumn<EdgeNode>("node");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("role");
        QTest::newRow("119 ms") << node(119, true) << "119 ms" << "network_check" << "positive";
        QTest::newRow("120 ms") << node(120, true) << "120 ms" << "network_check" << "warning";
        QTest::newRow("260 ms") << node(260, true) << "260 ms" << "network_check" << "danger";
        QTest::newRow("measured before the tested flag") << node(40, false) << "40 ms" << "network_check" << "positive";
        QTest::newRow("testing") << node(std::nullopt, false) << "测试中" << "speed" << "textTertiary";
        QTest::newRow("failed") << node(std::nullopt, true) << "测试失败" << "error_outline" << "danger";
    }
    void entryTileRttLine() {
        QFETCH(EdgeNode, node);
        const FigureLine line = entryTileRtt(node);
        QTEST(line.text, "text");
        QTEST(line.icon, "icon");
        QTEST(line.role, "role");
    }

    // The home tile's chip: a measured time in the same latency band as the route sheet's tile;
    // a configuration without entry nodes says so instead of testing for ever.
    void routeTileEntryChip_data() {
        QTest::addColumn<std::optional<EdgeNode>>("node");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("role");
        // Without a node, the listed flag picks the message: no entry nodes at all versus one not
        // chosen yet, which reads the same as testing.
        QTest::newRow("no nodes listed") << std::optional<EdgeNode>() << false << "入口 暂无节点" << "textTertiary";
        QTest::newRow("none chosen yet") << std::optional<EdgeNode>() << true << "入口 测试中" << "textTertiary";
        QTest::newRow("testing") << std::optional(node(std::nullopt, false)) << true << "入口 测试中" << "textTertiary";
        QTest::newRow("119 ms") << std::optional(node(119, true)) << true << "入口 119 ms" << "positive";
        QTest::newRow("120 ms") << std::optional(node(120, true)) << true << "入口 120 ms" << "warning";
        QTest::newRow("259 ms") << std::optional(node(259, true)) << true << "入口 259 ms" << "warning";
        QTest::newRow("260 ms") << std::optional(node(260, true)) << true << "入口 260 ms" << "danger";
        QTest::newRow("900 ms") << std::optional(node(900, true)) << true << "入口 900 ms" << "danger";
        // A tested node without a time is a failure and takes the danger role, as the tile's
        // failed line does.
        QTest::newRow("failed") << std::optional(node(std::nullopt, true)) << true << "入口 失败" << "danger";
    }
    void routeTileEntryChip() {
        QFETCH(std::optional<EdgeNode>, node);
        QFETCH(bool, listed);
        const FigureLine line = routeTileEntryRtt(node, listed);
        QTEST(line.text, "text");
        QTEST(line.role, "role");
        // For every row with a node, the chip's role is checked against entryTileRtt's role, so
        // moving a band boundary in only one of them fails here.
        if (node)
            QCOMPARE(line.role, entryTileRtt(*node).role);
    }

    // The text rounds the load to the nearest percent (42.5 shows 43, 59.6 shows 60), but the role
    // uses the unrounded load, so 59.6 stays positive while 60 is warning and 80 is danger. An
    // offline host reads as unavailable whatever its load, just like no host.
    void landingLoadLine_data() {
        QTest::addColumn<std::optional<Host>>("host");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("role");
        QTest::newRow("no host") << std::optional<Host>() << "当前不可用" << "cloud_off" << "textTertiary";
        QTest::newRow("offline") << std::optional(host(false, 10)) << "当前不可用" << "cloud_off" << "textTertiary";
        QTest::newRow("42") << std::optional(host(true, 42)) << "地区负载 42%" << "speed" << "positive";
        QTest::newRow("42.5 rounds up") << std::optional(host(true, 42.5)) << "地区负载 43%" << "speed" << "positive";
        QTest::newRow("59.6 reads 60 but stays low") << std::optional(host(true, 59.6)) << "地区负载 60%" << "speed" << "positive";
        QTest::newRow("60") << std::optional(host(true, 60)) << "地区负载 60%" << "speed" << "warning";
        QTest::newRow("80") << std::optional(host(true, 80)) << "地区负载 80%" << "speed" << "danger";
        QTest::newRow("0") << std::optional(host(true, 0)) << "地区负载 0%" << "speed" << "positive";
    }
    void landingLoadLine() {
        QFETCH(std::optional<Host>, host);
        const FigureLine line = landingLoad(host);
        QTEST(line.text, "text");
        QTEST(line.icon, "icon");
        QTEST(line.role, "role");
    }
};

QTEST_APPLESS_MAIN(RouteSheetRulesTest)
#include "tst_route_sheet_rules.moc"
