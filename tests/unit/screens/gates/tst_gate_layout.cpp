// The gate pages' layout rules: where the blocks stand, how large the QR code is, when the
// prompt and the buttons change their form.

#include "screens/components/page_metrics.h"
#include "screens/gates/gate_layout.h"

#include <QTest>

using namespace brimlo;

// QTest::addColumn and QFETCH can only carry types known to Qt's metatype system, so both layout
// aggregates are declared here before the data tables use them as columns.
Q_DECLARE_METATYPE(brimlo::AccessLayout)
Q_DECLARE_METATYPE(brimlo::UpdateLayout)

namespace QTest {
// When QCOMPARE on two AccessLayout values fails, QTest prints each side through this
// specialization. The fields come out in the same order as the brace initialisers in access_data,
// so a failing row can be read field by field against its expected aggregate. The text is
// duplicated with qstrdup because QTest takes the returned buffer and frees it itself.
template <> char *toString(const brimlo::AccessLayout &l) {
    return qstrdup(QStringLiteral("qr=%1 side=%2 gap=%3 qrSide=%4 panel=%5 pad=%6")
                       .arg(l.qrOffered).arg(l.sideBySide).arg(l.gap).arg(l.qrSide).arg(l.panelWidth).arg(l.padding)
                       .toUtf8().constData());
}
// Same printer for UpdateLayout, in the order of the update_data initialisers: side, vertical,
// horizontal, content, header, card, cardX, gap.
template <> char *toString(const brimlo::UpdateLayout &l) {
    return qstrdup(QStringLiteral("side=%1 v=%2 h=%3 content=%4 header=%5 card=%6 cardX=%7 gap=%8")
                       .arg(l.sideBySide).arg(l.verticalPadding).arg(l.horizontalPadding)
                       .arg(l.contentWidth).arg(l.headerWidth).arg(l.cardWidth).arg(l.cardX).arg(l.stackGap)
                       .toUtf8().constData());
}
} // namespace QTest

// Each check pairs a _data table with a slot that passes every row to one pure layout function.
// Boundary rows sit one pixel or one hundredth of text scale on either side of a threshold, so
// moving a threshold breaks exactly the row that guards it.
class GateLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagePadding_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("padding");
        // 4·round(((shortest − 320)·0.035 + 16)/4) within [16 or 20, 28].
        QTest::newRow("960x600") << 960.0 << 600.0 << 24;      // 25.8/4 = 6.45 → 24
        QTest::newRow("720x480") << 720.0 << 480.0 << 20;      // 21.6/4 = 5.4 → 20
        QTest::newRow("1000x548 rounds up") << 1000.0 << 548.0 << 24; // 23.98/4 = 5.995 → 24
        // The two floors depend on the window: 360 wide works out to 16 and is raised to 20, while
        // the 800×330 row below works out to 16 and keeps it. Both start from the shorter side,
        // 360 and 330.
        QTest::newRow("narrow phone floor 20") << 360.0 << 640.0 << 20; // 17.4/4 → 16, floor 20
        QTest::newRow("wide short window floor 16") << 800.0 << 330.0 << 16; // 16.35/4 → 16
        QTest::newRow("portrait 600x720") << 600.0 << 720.0 << 24; // 25.8/4 → 24
        // Shortest side 1440: (1440 − 320)·0.035 + 16 = 55.2, and 55.2/4 = 13.8 rounds to 14,
        // giving 56, which is cut to the 28 cap.
        QTest::newRow("huge window capped at 28") << 2560.0 << 1440.0 << 28;
    }
    void pagePadding() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, padding);
        // The width is passed as well as the height because the floor (16 or 20) depends on the
        // window, not only on the shortest side.
        QCOMPARE(pageHorizontalPadding(width, height), padding);
    }

    void access_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("android");
        QTest::addColumn<bool>("tv");
        QTest::addColumn<AccessLayout>("layout");
        // {qrOffered, sideBySide, gap, qrSide, panelWidth, padding}
        QTest::newRow("desktop 960x600") << 960.0 << 600.0 << 1.0 << false << false
                                         << AccessLayout{true, true, 40, 200, 232, 24};
        // Shortest side 480: (160·0.035 + 16)/4 = 5.4 rounds to 5, giving padding 20. The gap is
        // still 40 because the window is 720 wide.
        QTest::newRow("desktop 720x480") << 720.0 << 480.0 << 1.0 << false << false
                                         << AccessLayout{true, true, 40, 200, 232, 20};
        QTest::newRow("side by side under 720 has gap 24") << 700.0 << 480.0 << 1.0 << false << false
                                                           << AccessLayout{true, true, 24, 200, 232, 20};
        QTest::newRow("text scale 1.35 stacks") << 960.0 << 600.0 << 1.35 << false << false
                                                << AccessLayout{true, false, 24, 200, 232, 24};
        QTest::newRow("under 420 high stacks") << 960.0 << 419.0 << 1.0 << false << false
                                               << AccessLayout{true, false, 24, 200, 232, 20};
        QTest::newRow("ratio under 1.2 stacks") << 600.0 << 501.0 << 1.0 << false << false
                                                << AccessLayout{true, false, 24, 200, 232, 24};
        // On Android a narrow window offers no QR code. The panel widens to 480 for the browser
        // path and the gap drops to 24.
        QTest::newRow("android narrow: browser panel") << 400.0 << 800.0 << 1.0 << true << false
                                                       << AccessLayout{false, false, 24, 200, 480, 20};
        // Padding here comes from shortest side 800: (480·0.035 + 16)/4 = 8.2 rounds to 8, giving
        // 32, capped at 28.
        QTest::newRow("android ratio under 1.15: no QR") << 900.0 << 800.0 << 1.0 << true << false
                                                         << AccessLayout{false, false, 24, 200, 480, 28};
        QTest::newRow("android wide: QR side by side") << 1000.0 << 600.0 << 1.0 << true << false
                                                       << AccessLayout{true, true, 40, 200, 232, 24};
        // Shortest side 0 gives (−320·0.035 + 16)/4 = 1.2, which rounds to 1, giving 4. That is
        // raised to the floor of 16, the floor an 800-wide window gets.
        QTest::newRow("android height 0 counts as ratio 1") << 800.0 << 0.0 << 1.0 << true << false
                                                            << AccessLayout{false, false, 24, 200, 480, 16};
        QTest::newRow("television offers QR, padding 40") << 960.0 << 540.0 << 1.0 << true << true
                                                          << AccessLayout{true, true, 40, 200, 232, 40};
        // Elsewhere the panel is the QR side plus 32 (200 → 232). Here the QR side drops to 180,
        // and 212 is raised to the 220 floor.
        QTest::newRow("television short: QR shrinks, panel floor 220") << 960.0 << 440.0 << 1.0 << true << true
                                                                      << AccessLayout{true, true, 40, 180, 220, 40};
        // The android flag is false here, yet the television layout still applies. At 420 high the
        // QR side falls to 160, and the panel stays at its 220 floor.
        QTest::newRow("television lower: QR 160") << 960.0 << 420.0 << 1.0 << false << true
                                                  << AccessLayout{true, true, 40, 160, 220, 40};
    }
    void access() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, textScale);
        QFETCH(bool, android);
        QFETCH(bool, tv);
        QFETCH(AccessLayout, layout);
        QCOMPARE(accessLayout(width, height, textScale, android, tv), layout);
    }

    void update_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<UpdateLayout>("layout");
        // {side, vertical, horizontal, content, header, card, cardX, gap}; beside: (content − 56)·5/11 rounded, the card the rest.
        QTest::newRow("960x600 side by side") << 960.0 << 600.0 << 1.0 << UpdateLayout{true, 20, 24, 912, 389, 467, 445, 32};
        // Text scale 1.5 does not stack this page, unlike the 1.75 row further down.
        QTest::newRow("960x600 text 1.5 still side by side")
            << 960.0 << 600.0 << 1.5 << UpdateLayout{true, 20, 24, 912, 389, 467, 445, 32};
        // 839 − 2·24 = 791. When stacked, the card spans the whole content from x 0, and the
        // header is held to 680.
        QTest::newRow("839 wide stacks") << 839.0 << 600.0 << 1.0 << UpdateLayout{false, 20, 24, 791, 680, 791, 0, 32};
        QTest::newRow("519 high stacks") << 960.0 << 519.0 << 1.0 << UpdateLayout{false, 20, 24, 912, 680, 912, 0, 32};
        // Shortest side 701 gives (381·0.035 + 16)/4 = 7.3, which rounds to 7, giving 28
        // horizontal padding; 840 − 56 = 784 content. The height of 701 also brings the vertical
        // padding to 32.
        QTest::newRow("ratio under 1.2 stacks") << 840.0 << 701.0 << 1.0 << UpdateLayout{false, 32, 28, 784, 680, 784, 0, 32};
        QTest::newRow("text scale 1.75 stacks") << 1200.0 << 800.0 << 1.75 << UpdateLayout{false, 32, 28, 1040, 680, 1040, 0, 32};
        // 1200 − 56 = 1144 is capped to 1040. (1040 − 56)·5/11 = 447.3 rounds to 447, the card is
        // 1040 − 56 − 447 = 537, and it starts at 447 + 56 = 503.
        QTest::newRow("620 high pads 32; content capped at 1040")
            << 1200.0 << 620.0 << 1.0 << UpdateLayout{true, 32, 28, 1040, 447, 537, 503, 32};
        // 720 − 2·20 = 680, which equals the header cap, so the header and the content coincide.
        QTest::newRow("720x480 stacks") << 720.0 << 480.0 << 1.0 << UpdateLayout{false, 20, 20, 680, 680, 680, 0, 32};
        // 400 − 2·20 = 360, below the 680 cap, so the header takes the full content width.
        QTest::newRow("narrow: header as wide as the content") << 400.0 << 700.0 << 1.0 << UpdateLayout{false, 32, 20, 360, 360, 360, 0, 32};
    }
    void update() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, textScale);
        QFETCH(UpdateLayout, layout);
        QCOMPARE(updateLayout(width, height, textScale), layout);
    }

    void thresholds_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<bool>("holds");
        // In every rule the threshold width itself keeps the roomy form (false), and one pixel
        // less switches it. A text scale at or above the rule's own limit switches it regardless
        // of width.
        QTest::newRow("arrow right at 300") << "arrow" << 300.0 << 1.0 << false;
        QTest::newRow("arrow down under 300") << "arrow" << 299.0 << 1.0 << true;
        QTest::newRow("arrow down at text 1.6") << "arrow" << 600.0 << 1.6 << true;
        QTest::newRow("prompt centred at 600") << "prompt" << 600.0 << 1.0 << false;
        QTest::newRow("prompt compact under 600") << "prompt" << 599.0 << 1.0 << true;
        QTest::newRow("prompt compact at text 1.5") << "prompt" << 900.0 << 1.5 << true;
        QTest::newRow("prompt centred at text 1.49") << "prompt" << 900.0 << 1.49 << false;
        QTest::newRow("retry right-aligned at 390") << "retry" << 390.0 << 1.0 << false;
        QTest::newRow("retry full width under 390") << "retry" << 389.0 << 1.0 << true;
        QTest::newRow("retry full width at text 1.25") << "retry" << 960.0 << 1.25 << true;
    }
    void thresholds() {
        QFETCH(QString, rule);
        QFETCH(double, width);
        QFETCH(double, textScale);
        QFETCH(bool, holds);
        // The row's rule name selects the function. Any name other than arrow or prompt falls
        // through to the retry rule.
        const bool actual = rule == "arrow"    ? versionArrowDown(width, textScale)
                            : rule == "prompt" ? updatePromptCompact(width, textScale)
                                               : failureRetryFullWidth(width, textScale);
        QCOMPARE(actual, holds);
    }
};

// The layout functions are pure arithmetic, so no application object is created.
QTEST_APPLESS_MAIN(GateLayoutTest)
#include "tst_gate_layout.moc"
