// The home page's numbers: layout, button diameter, gaps, the protected-time format and the
// colour bands of figures.

#include "screens/home/home_layout.h"
#include "screens/home/protected_time.h"
#include "screens/home/mode_controls_layout.h"
#include "look/colour_bands.h"

#include <QTest>

#include <optional>

using namespace brimlo;

// Registers the optional panel height for the powerButtonDiameter table, where an empty optional
// stands for a panel with no height bound.
Q_DECLARE_METATYPE(std::optional<double>)

class HomeRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutOfBox_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("television");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("gap");
        QTest::addColumn<double>("diameter");
        // clampedScale is the text scale the layout keeps after clamping. The 0.5 and 3.0 rows
        // show it held to the range 1 to 2.
        QTest::addColumn<double>("clampedScale");

        // Shortest side 700: (380·0.035 + 16)/4 = 7.3 rounds to 7, giving 28 padding.
        QTest::newRow("1000x700 wide") << 1000.0 << 700.0 << 1.0 << false << true << 28 << 24 << 172.0 << 1.0;
        // The same 1000×700 box turns narrow at scale 1.8, because the width needed for the wide
        // layout grows with the text scale; see the 819/820 rows at scale 1.5.
        QTest::newRow("1000x700 at scale 1.8 narrow") << 1000.0 << 700.0 << 1.8 << false << false << 28 << 24 << 172.0 << 1.8;
        QTest::newRow("960x600") << 960.0 << 600.0 << 1.0 << false << true << 24 << 24 << 172.0 << 1.0;
        // The wide layout needs at least 720 wide, 480 high and an aspect of 1.2. The following
        // rows step one pixel past each of these in turn.
        QTest::newRow("720x480 just wide") << 720.0 << 480.0 << 1.0 << false << true << 20 << 20 << 172.0 << 1.0;
        QTest::newRow("719x480 narrow") << 719.0 << 480.0 << 1.0 << false << false << 20 << 20 << 172.0 << 1.0;
        QTest::newRow("720x479 narrow") << 720.0 << 479.0 << 1.0 << false << false << 20 << 20 << 172.0 << 1.0;
        QTest::newRow("aspect exactly 1.2") << 720.0 << 600.0 << 1.0 << false << true << 24 << 24 << 172.0 << 1.0;
        QTest::newRow("aspect under 1.2") << 720.0 << 601.0 << 1.0 << false << false << 24 << 24 << 172.0 << 1.0;
        QTest::newRow("scale 1.5 needs 820") << 819.0 << 600.0 << 1.5 << false << false << 24 << 24 << 172.0 << 1.5;
        QTest::newRow("scale 1.5 at 820") << 820.0 << 600.0 << 1.5 << false << true << 24 << 24 << 172.0 << 1.5;
        QTest::newRow("scale below 1 clamps") << 960.0 << 600.0 << 0.5 << false << true << 24 << 24 << 172.0 << 1.0;
        // Even 2000 wide is narrow at the clamped scale of 2, while the section gap grows to 32.
        QTest::newRow("scale above 2 clamps") << 2000.0 << 1200.0 << 3.0 << false << false << 28 << 32 << 172.0 << 2.0;
        // Gap 4.5 rounds away from zero to 5, so 20.
        QTest::newRow("400x800 portrait") << 400.0 << 800.0 << 1.0 << false << false << 20 << 20 << 172.0 << 1.0;
        // The diameters in these rows equal 0.44 × shortest side: 320·0.44 = 140.8, 300·0.44 =
        // 132, 360·0.44 = 158.4. 280·0.44 = 123.2 is raised to 128, and large boxes stop at 172.
        QTest::newRow("320x480") << 320.0 << 480.0 << 1.0 << false << false << 20 << 16 << 140.8 << 1.0;
        QTest::newRow("300x300 small") << 300.0 << 300.0 << 1.0 << false << false << 20 << 16 << 132.0 << 1.0;
        QTest::newRow("280x280 diameter floor") << 280.0 << 280.0 << 1.0 << false << false << 20 << 16 << 128.0 << 1.0;
        QTest::newRow("600x360 padding floor 16") << 600.0 << 360.0 << 1.0 << false << false << 16 << 16 << 158.4 << 1.0;
        // Shortest side 360 works out to 16 in both rows; only the 599-wide box raises it to 20.
        QTest::newRow("599x360 padding floor 20") << 599.0 << 360.0 << 1.0 << false << false << 20 << 16 << 158.4 << 1.0;
        QTest::newRow("television 1920x1080") << 1920.0 << 1080.0 << 1.0 << true << true << 28 << 32 << 188.0 << 1.0;
        // The television rows give 152 at 500×300 and 188 at 1920×1080, both different from the
        // desktop rows. The padding starts at (−20·0.035 + 16)/4 = 3.8, which rounds to 4, giving
        // 16, raised to 20 at this width.
        QTest::newRow("television floor") << 500.0 << 300.0 << 1.0 << true << false << 20 << 16 << 152.0 << 1.0;
    }
    void layoutOfBox() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, textScale);
        QFETCH(bool, television);
        const HomeLayout layout = homeLayout(width, height, textScale, television);
        QTEST(layout.wide, "wide");
        QTEST(layout.horizontalPadding, "padding");
        QTEST(layout.sectionGap, "gap");
        QTEST(layout.buttonDiameter, "diameter");
        QTEST(layout.textScale, "clampedScale");
        // shortest and aspect are the raw window figures, unaffected by any clamp.
        QCOMPARE(layout.shortest, qMin(width, height));
        QCOMPARE(layout.aspect, width / height);
    }

    void aspectOfAFlatBoxUsesHeightOne() {
        // A height of 0 is divided as 1, so the aspect is 800 rather than infinity. The box still
        // isn't wide, since 0 is under the 480 height minimum.
        const HomeLayout layout = homeLayout(800, 0, 1, false);
        QCOMPARE(layout.aspect, 800.0);
        QVERIFY(!layout.wide);
    }

    // Halves go away from zero on both sides, so ±4.5 give ±5, while ±4.49 stay at ±4.
    void nearestRoundsHalvesAwayFromZero_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("4.5") << 4.5 << 5;
        QTest::newRow("4.49") << 4.49 << 4;
        QTest::newRow("-4.5") << -4.5 << -5;
        QTest::newRow("-4.49") << -4.49 << -4;
    }
    void nearestRoundsHalvesAwayFromZero() {
        QFETCH(double, value);
        QTEST(nearestInteger(value), "expected");
    }

    void powerButtonDiameter_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("television");
        QTest::addColumn<std::optional<double>>("panelHeight");
        QTest::addColumn<bool>("wideLayout");
        QTest::addColumn<double>("expected");

        // A default-constructed optional means the panel height is unbounded.
        const std::optional<double> unbounded;
        QTest::newRow("unbounded takes the layout's") << 320.0 << 480.0 << 1.0 << false << unbounded << false << 140.8;
        QTest::newRow("unbounded television keeps 188") << 1000.0 << 900.0 << 1.0 << true << unbounded << false << 188.0;
        QTest::newRow("wide 960x600 roomy") << 960.0 << 600.0 << 1.0 << false << std::optional(600.0) << true << 172.0;
        // 480 − (44 + 12) − 74 − 104 − 76 = 170
        QTest::newRow("wide 720x480 fits 170") << 720.0 << 480.0 << 1.0 << false << std::optional(480.0) << true << 170.0;
        // By the same sum as the 170 row, 400 − 56 − 74 − 104 − 76 = 90, which is raised to the
        // 120 floor.
        QTest::newRow("wide short panel floor 120") << 720.0 << 480.0 << 1.0 << false << std::optional(400.0) << true << 120.0;
        // At 680 and above the top gap is the section gap: 700 − (44 + 24) − 254 = 378.
        QTest::newRow("wide tall panel") << 1000.0 << 700.0 << 1.0 << false << std::optional(700.0) << true << 172.0;
        // 480 − 0 − 2·74 − 180 = 152
        QTest::newRow("narrow bounded at scale 2") << 400.0 << 800.0 << 2.0 << false << std::optional(480.0) << false << 152.0;
        // A narrow bounded television panel stops at 176, while the unbounded and wide television
        // rows keep 188.
        QTest::newRow("narrow bounded television caps 176") << 1000.0 << 900.0 << 1.0 << true << std::optional(900.0) << false << 176.0;
        QTest::newRow("wide television caps 188") << 1920.0 << 1080.0 << 1.0 << true << std::optional(1080.0) << true << 188.0;
    }
    void powerButtonDiameter() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, textScale);
        QFETCH(bool, television);
        QFETCH(std::optional<double>, panelHeight);
        QFETCH(bool, wideLayout);
        const HomeLayout layout = homeLayout(width, height, textScale, television);
        // The free function is qualified with brimlo:: because the slot of the same name hides it
        // inside the class. routeTileWidth, informationColumnGap and modeControlsSideBySide below
        // need the same qualification.
        QTEST(brimlo::powerButtonDiameter(layout, panelHeight, wideLayout, television), "expected");
    }

    // Most checks step across one height boundary. Below 680 the layout is compact, the wide
    // panel's top gap drops from the section gap to 12, and the wide bottom gap drops from 20 to
    // 12. Below 520 the narrow top padding drops from 20 to 12.
    void panelAndColumnGaps() {
        const HomeLayout roomy = homeLayout(1000, 700, 1, false);
        QCOMPARE(widePanelTopGap(roomy, 700), 24);
        QCOMPARE(widePanelTopGap(roomy, 679), 12);
        QCOMPARE(panelBottomGap(false, 900), 8);
        QCOMPARE(panelBottomGap(true, 680), 20);
        QCOMPARE(panelBottomGap(true, 679), 12);
        QCOMPARE(narrowTopPadding(519), 12);
        QCOMPARE(narrowTopPadding(520), 20);
        QVERIFY(homeLayout(960, 679, 1, false).compact());
        QVERIFY(!homeLayout(960, 680, 1, false).compact());
        // The information column: sectionGap above in the roomy wide layout, 12 when compact, 28 narrow.
        QCOMPARE(informationColumnTop(true, false, roomy), roomy.sectionGap);
        QCOMPARE(informationColumnTop(true, true, roomy), 12);
        QCOMPARE(informationColumnTop(false, false, roomy), 28);
        QCOMPARE(informationColumnBottom(true, false), 16);
        QCOMPARE(informationColumnBottom(true, true), 8);
        QCOMPARE(informationColumnBottom(false, false), 8);
        // The box is 76 larger than the 150 diameter.
        QCOMPARE(powerButtonBox(150), 226.0);
    }

    // Flex 10 : 11 around a 1-wide divider: the two columns and the divider fill the width.
    void wideColumnsShareTheWidth() {
        // 1051 minus the 1-wide divider leaves 1050, split 10:11 into 500 and 550.
        QCOMPARE(widePanelWidth(1051), 500.0);
        QCOMPARE(wideInformationWidth(1051), 550.0);
        // A width of just the divider, or of nothing, leaves 0 for the columns rather than a
        // negative width.
        QCOMPARE(widePanelWidth(1), 0.0);
        QCOMPARE(wideInformationWidth(0), 0.0);
        QCOMPARE(backdropDisc(false, 100, 400), QRectF(-31.5, -40.5, 90, 90));
        QCOMPARE(backdropDisc(true, 100, 400), QRectF(61.5, 365, 70, 70));
    }

    void routeTileWidth_data() {
        QTest::addColumn<bool>("wideLayout");
        QTest::addColumn<double>("columnWidth");
        QTest::addColumn<double>("expected");
        // A narrow tile takes the column width up to 320. A wide tile is held between 292 and 360
        // even when the column is narrower.
        QTest::newRow("narrow fills a small column") << false << 280.0 << 280.0;
        QTest::newRow("narrow caps at 320") << false << 600.0 << 320.0;
        QTest::newRow("wide 720 column fits") << true << 302.0 << 302.0;
        QTest::newRow("wide floor 292") << true << 250.0 << 292.0;
        QTest::newRow("wide caps at 360") << true << 409.0 << 360.0;
    }
    void routeTileWidth() {
        QFETCH(bool, wideLayout);
        QFETCH(double, columnWidth);
        QTEST(brimlo::routeTileWidth(wideLayout, columnWidth), "expected");
    }

    void informationColumnGap_data() {
        QTest::addColumn<bool>("wideLayout");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("expected");
        // Only the wide layout changes this gap. Being compact or under 520 wide brings it to 20,
        // while the narrow layout keeps 24 in both cases.
        QTest::newRow("wide roomy") << true << false << 800.0 << 24;
        QTest::newRow("wide compact") << true << true << 800.0 << 20;
        QTest::newRow("wide under 520") << true << false << 519.0 << 20;
        QTest::newRow("narrow compact keeps 24") << false << true << 400.0 << 24;
        QTest::newRow("narrow under 520 keeps 24") << false << false << 400.0 << 24;
    }
    void informationColumnGap() {
        QFETCH(bool, wideLayout);
        QFETCH(bool, compact);
        QFETCH(double, width);
        QTEST(brimlo::informationColumnGap(wideLayout, compact, width), "expected");
    }

    void modeControlsSideBySide_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("expected");
        // The controls stay side by side from 280 wide and below text scale 1.5.
        QTest::newRow("280 at 1") << 280.0 << 1.0 << true;
        QTest::newRow("279 at 1") << 279.0 << 1.0 << false;
        QTest::newRow("400 at 1.49") << 400.0 << 1.49 << true;
        QTest::newRow("400 at 1.5") << 400.0 << 1.5 << false;
    }
    void modeControlsSideBySide() {
        QFETCH(double, width);
        QFETCH(double, textScale);
        QTEST(brimlo::modeControlsSideBySide(width, textScale), "expected");
    }

    void protectedTime_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        // Under an hour the time is minutes and seconds. From 3600 seconds it is hours, minutes
        // and seconds, and negatives show as zero.
        QTest::newRow("0") << qint64(0) << "00:00";
        QTest::newRow("negative") << qint64(-5) << "00:00";
        QTest::newRow("59") << qint64(59) << "00:59";
        QTest::newRow("60") << qint64(60) << "01:00";
        QTest::newRow("3599") << qint64(3599) << "59:59";
        QTest::newRow("3600") << qint64(3600) << "01:00:00";
        QTest::newRow("3661") << qint64(3661) << "01:01:01";
        QTest::newRow("86399") << qint64(86399) << "23:59:59";
        // Hours are not folded into days: 360000 s is 100 hours and prints as three digits.
        QTest::newRow("100 hours") << qint64(360000) << "100:00:00";
    }
    void protectedTime() {
        QFETCH(qint64, seconds);
        QTEST(formatProtectedTime(seconds), "expected");
    }

    void latencyBands_data() {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("role");
        // Each band's lower bound belongs to it: 119 is still positive, and 120 is already
        // warning.
        QTest::newRow("1") << 1 << "positive";
        QTest::newRow("119") << 119 << "positive";
        QTest::newRow("120") << 120 << "warning";
        QTest::newRow("259") << 259 << "warning";
        QTest::newRow("260") << 260 << "danger";
        QTest::newRow("60000") << 60000 << "danger";
    }
    void latencyBands() {
        QFETCH(int, milliseconds);
        QTEST(latencyRole(milliseconds), "role");
    }

    void loadBands_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("role");
        // The same rule holds for load: 60 and 80 open the warning and danger bands.
        QTest::newRow("0") << 0.0 << "positive";
        QTest::newRow("59.9") << 59.9 << "positive";
        QTest::newRow("60") << 60.0 << "warning";
        QTest::newRow("79.99") << 79.99 << "warning";
        QTest::newRow("80") << 80.0 << "danger";
        QTest::newRow("100") << 100.0 << "danger";
    }
    void loadBands() {
        QFETCH(double, percent);
        QTEST(loadRole(percent), "role");
    }
};

// These rules are plain functions, so no application object is created.
QTEST_APPLESS_MAIN(HomeRulesTest)
#include "tst_home_rules.moc"
