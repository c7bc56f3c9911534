// The look's named sizes: type that follows the text scale (clamped, whole pixels), tints that
// differ by brightness, and the theme handing both to the views with their change signals.

#include "look/look_scale.h"
#include "look/theme.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace brimlo;

class LookScaleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typeFollowsTheTextScale_data() {
        // Rows give a text scale and the whole pixel sizes expected for four of the steps.
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("caption");
        QTest::addColumn<int>("small");
        QTest::addColumn<int>("body");
        QTest::addColumn<int>("display");
        QTest::newRow("1") << 1.0 << 12 << 13 << 14 << 26;
        // 13 × 1.5 = 19.5 rounds up to 20, and 14 × 1.5 = 21 stays exact.
        QTest::newRow("1.5 rounds halves up") << 1.5 << 18 << 20 << 21 << 39;
        QTest::newRow("2") << 2.0 << 24 << 26 << 28 << 52;
        // Scales are clamped to the range 1 to 2, so 0.5 gives the scale-1 sizes and 3.0 the
        // scale-2 ones.
        QTest::newRow("below 1 clamps") << 0.5 << 12 << 13 << 14 << 26;
        QTest::newRow("above 2 clamps") << 3.0 << 24 << 26 << 28 << 52;
        // NaN falls back to the scale-1 sizes rather than spreading into them.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 12 << 13 << 14 << 26;
    }
    void typeFollowsTheTextScale() {
        QFETCH(double, scale);
        const TypeSizes sizes = typeSizes(scale);
        QTEST(sizes.caption, "caption");
        QTEST(sizes.small, "small");
        QTEST(sizes.body, "body");
        QTEST(sizes.display, "display");
        // The steps keep their order at every scale.
        const QList<int> ordered{sizes.caption, sizes.small, sizes.body, sizes.bodyLarge, sizes.label, sizes.title,
                                 sizes.heading, sizes.headline, sizes.display, sizes.figureCompact, sizes.figure};
        // All eleven steps must rise strictly at each row's scale, clamped ones included; the
        // message names the index that broke the order.
        for (qsizetype i = 1; i < ordered.size(); ++i)
            QVERIFY2(ordered[i - 1] < ordered[i], qPrintable(QString::number(i)));
    }

    // Tints stay faint enough to keep text on them legible; the dark look's fills are at
    // least as strong as the light one's.
    void tintsByBrightness() {
        const Tints light = tintsFor(false);
        const Tints dark = tintsFor(true);
        // Collects the eight tint fractions in one fixed order, so light and dark values pair up
        // by index.
        const auto all = [](const Tints &t) {
            return QList<double>{t.faint, t.hover, t.selected, t.badge, t.chip, t.track, t.border, t.emphasis};
        };
        const QList<double> lightValues = all(light);
        const QList<double> darkValues = all(dark);
        for (qsizetype i = 0; i < lightValues.size(); ++i) {
            // Each light tint lies in (0, 0.3], and its dark counterpart lies between it and 0.3.
            QVERIFY(lightValues[i] > 0 && lightValues[i] <= 0.3);
            QVERIFY(darkValues[i] >= lightValues[i] && darkValues[i] <= 0.3);
        }
        QVERIFY(light.faint < light.hover);
        QVERIFY(light.selected < light.badge);
        QVERIFY(dark.selected > light.selected);
        // tinted keeps the colour's RGB and sets its alpha to the fraction, within one 8-bit step.
        const QColor tint = tinted(QColor(0x35, 0x58, 0xE8), light.hover);
        QCOMPARE(tint.rgb(), QColor(0x35, 0x58, 0xE8).rgb());
        QVERIFY(qAbs(tint.alphaF() - light.hover) < 1.0 / 255);
        // A fraction above 1, such as 2.0, is clamped to full opacity.
        QCOMPARE(tinted(QColor(Qt::red), 2.0).alphaF(), 1.0f);
    }

    // The sizes the views must show as given: the QR panel, the busy icon, the gate pages'
    // marks and dialogs, the power button's icons, the route sheet's bars, the window.
    void valuesTheViewsMustKeep_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        // Default-constructed tables hold fixed values that no text scale touches.
        const IconSizes icon;
        const ControlSizes control;
        const Strokes stroke;
        const Measures measure;
        const Leadings leading;
        const Spacings space;
        const Radii radius;
        // Each row name gives the view and its value, so a failing row names what it breaks.
        QTest::newRow("QR panel corners 16") << double(radius.panel) << 16.0;
        QTest::newRow("QR panel padding 20") << double(space.wide) << 20.0;
        QTest::newRow("busy icon glyph 24") << double(icon.standard) << 24.0;
        QTest::newRow("busy spinner stroke 2") << stroke.spinner << 2.0;
        QTest::newRow("start-up spinner 28") << double(control.startupSpinner) << 28.0;
        QTest::newRow("start-up spinner stroke 2.4") << stroke.startupSpinner << 2.4;
        QTest::newRow("start-up column 320") << double(measure.startupColumn) << 320.0;
        QTest::newRow("start-up wordmark 32") << double(icon.wordmarkLarge) << 32.0;
        QTest::newRow("home wordmark 22") << double(icon.wordmark) << 22.0;
        QTest::newRow("failure badge 64") << double(control.failureBadge) << 64.0;
        QTest::newRow("failure glyph 30") << double(icon.failure) << 30.0;
        QTest::newRow("failure page 600") << double(measure.failureColumn) << 600.0;
        QTest::newRow("quit dialog 560") << double(measure.quitDialog) << 560.0;
        QTest::newRow("update prompt 620") << double(measure.promptCard) << 620.0;
        QTest::newRow("update prompt QR 168") << double(control.promptQr) << 168.0;
        QTest::newRow("update page QR 176") << double(control.pageQr) << 176.0;
        QTest::newRow("access explanation 540") << double(measure.explanation) << 540.0;
        QTest::newRow("access content 920") << double(measure.accessContent) << 920.0;
        QTest::newRow("LAN dialog 520") << double(measure.lanDialog) << 520.0;
        QTest::newRow("release notes line height 1.65") << leading.notes << 1.65;
        QTest::newRow("power icon 40") << double(icon.power) << 40.0;
        QTest::newRow("progress icon 38") << double(icon.progress) << 38.0;
        QTest::newRow("route progress strip 2") << double(control.progressStrip) << 2.0;
        QTest::newRow("load bar 3") << double(control.loadBar) << 3.0;
        QTest::newRow("selector spinner 16") << double(control.smallSpinner) << 16.0;
        QTest::newRow("window 960 wide") << double(measure.windowWidth) << 960.0;
        QTest::newRow("window 600 high") << double(measure.windowHeight) << 600.0;
        QTest::newRow("window at least 720 wide") << double(measure.windowMinimumWidth) << 720.0;
        QTest::newRow("window at least 480 high") << double(measure.windowMinimumHeight) << 480.0;
    }
    void valuesTheViewsMustKeep() {
        QFETCH(double, value);
        QFETCH(double, expected);
        QCOMPARE(value, expected);
    }

    void themeHandsTheTablesToTheViews() {
        ThemeController controller(ThemeMode::light);
        // The third value is the text scale, shown by the type sizes changing when it goes to 1.5.
        DesktopLook desktop(DesktopLookValues{false, true, 1.0});
        Theme theme(controller, desktop, false);
        QSignalSpy textScale(&theme, &Theme::textScaleChanged);
        QCOMPARE(theme.property("type").value<TypeSizes>(), typeSizes(1.0));
        // A new scale emits textScaleChanged once and recomputes the type table, so body becomes
        // 14 × 1.5 = 21.
        desktop.setValues(DesktopLookValues{false, true, 1.5});
        QCOMPARE(textScale.size(), 1);
        QCOMPARE(theme.property("type").value<TypeSizes>().body, 21);
        // The controller is still light, so the tints are the light ones until the mode changes.
        QCOMPARE(theme.property("tints").value<Tints>(), tintsFor(false));
        // The mode is set by its text name; switching it to dark swaps the tints table alone.
        controller.setMode(QStringLiteral("dark"));
        QCOMPARE(theme.property("tints").value<Tints>(), tintsFor(true));
        QCOMPARE(theme.property("space").value<Spacings>().medium, 12);
        QCOMPARE(theme.property("icon").value<IconSizes>(), IconSizes{});
        QCOMPARE(theme.property("control").value<ControlSizes>().pageQr, 176);
        QCOMPARE(theme.property("stroke").value<Strokes>().startupSpinner, 2.4);
        QCOMPARE(theme.property("measure").value<Measures>().promptCard, 620);
        QCOMPARE(theme.property("opacity").value<Opacities>(), Opacities{});
        QCOMPARE(theme.property("leading").value<Leadings>().notes, 1.65);
        QCOMPARE(theme.property("radius").value<Radii>().card, 12);
    }
};

QTEST_GUILESS_MAIN(LookScaleTest)
#include "tst_look_scale.moc"
