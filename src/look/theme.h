#pragma once
// The look in use, for every view (QML singleton `Theme`): the colour roles of the current
// brightness, the motion and text settings of the desktop, and the television sizes.
//
// The brightness follows the theme mode, and the desktop's preference in mode system. A change
// of brightness blends every role over 280 ms (ease-out cubic), or at once when the desktop
// asks for reduced motion; nothing runs while the look stays as it is.

#include "look/look_scale.h"
#include "look/palette.h"
#include "look/theme_controller.h"
#include "platform/desktop_look.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace brimlo {

#define BRIMLO_THEME_ROLE(name) \
    Q_PROPERTY(QColor name READ name NOTIFY paletteChanged) \
    QColor name() const { return m_shown.name; }

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY brightnessChanged)
    Q_PROPERTY(QColor wordmarkEnd READ wordmarkEnd NOTIFY paletteChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY motionChanged)
    // 280 ms page and slot fades, 180 ms small cross-fades; 0 with reduced motion.
    Q_PROPERTY(int pageFade READ pageFade NOTIFY motionChanged)
    Q_PROPERTY(int quickFade READ quickFade NOTIFY motionChanged)
    Q_PROPERTY(double textScale READ textScale NOTIFY textScaleChanged)
    Q_PROPERTY(bool televisionMode READ televisionMode CONSTANT)
    Q_PROPERTY(int iconButtonSize READ iconButtonSize CONSTANT)
    Q_PROPERTY(brimlo::ThemeController *controller READ controller CONSTANT)
    // The named sizes (look_scale.h): type follows the text scale, tints the brightness.
    Q_PROPERTY(brimlo::TypeSizes type READ type NOTIFY textScaleChanged)
    Q_PROPERTY(brimlo::Spacings space READ space CONSTANT)
    Q_PROPERTY(brimlo::Radii radius READ radius CONSTANT)
    Q_PROPERTY(brimlo::Tints tints READ tints NOTIFY brightnessChanged)
    Q_PROPERTY(brimlo::IconSizes icon READ icon CONSTANT)
    Q_PROPERTY(brimlo::ControlSizes control READ control CONSTANT)
    Q_PROPERTY(brimlo::Strokes stroke READ stroke CONSTANT)
    Q_PROPERTY(brimlo::Measures measure READ measure CONSTANT)
    Q_PROPERTY(brimlo::Opacities opacity READ opacity CONSTANT)
    Q_PROPERTY(brimlo::Leadings leading READ leading CONSTANT)
    Q_PROPERTY(brimlo::Feedback feedback READ feedback CONSTANT)

public:
    BRIMLO_THEME_ROLE(brand)
    BRIMLO_THEME_ROLE(brandStrong)
    BRIMLO_THEME_ROLE(positive)
    BRIMLO_THEME_ROLE(warning)
    BRIMLO_THEME_ROLE(danger)
    BRIMLO_THEME_ROLE(limit)
    BRIMLO_THEME_ROLE(download)
    BRIMLO_THEME_ROLE(upload)
    BRIMLO_THEME_ROLE(background)
    BRIMLO_THEME_ROLE(surface)
    BRIMLO_THEME_ROLE(surfaceRaised)
    BRIMLO_THEME_ROLE(outline)
    BRIMLO_THEME_ROLE(textPrimary)
    BRIMLO_THEME_ROLE(textSecondary)
    BRIMLO_THEME_ROLE(textTertiary)
    BRIMLO_THEME_ROLE(shadow)
    BRIMLO_THEME_ROLE(scrim)
    BRIMLO_THEME_ROLE(onBrand)
    BRIMLO_THEME_ROLE(dialogScrim)
    BRIMLO_THEME_ROLE(promptScrim)
    BRIMLO_THEME_ROLE(quitScrim)
    BRIMLO_THEME_ROLE(noticeSurface)
    BRIMLO_THEME_ROLE(onNotice)
    BRIMLO_THEME_ROLE(onCodeCard)

    static constexpr int changeDurationMs = 280;

    // controller and desktop must outlive the theme.
    Theme(ThemeController &controller, DesktopLook &desktop, bool televisionMode, QObject *parent = nullptr);

    // The theme of engine: the one provided for it, or a fixed light one for views loaded alone.
    static Theme *create(QQmlEngine *engine, QJSEngine *);
    void provideTo(QQmlEngine &engine);

    bool dark() const { return m_dark; }
    // The palette of the brightness in use (not the blend shown during a change).
    const Palette &palette() const { return Palette::forBrightness(m_dark); }
    const Palette &shown() const { return m_shown; }
    QColor wordmarkEnd() const { return m_shown.wordmarkEnd(); }
    bool reducedMotion() const { return m_desktop->values().reducedMotion; }
    int pageFade() const { return reducedMotion() ? 0 : 280; }
    int quickFade() const { return reducedMotion() ? 0 : 180; }
    double textScale() const { return m_desktop->values().textScale; }
    bool televisionMode() const { return m_televisionMode; }
    int iconButtonSize() const { return m_televisionMode ? 56 : 44; }
    ThemeController *controller() const { return m_controller; }

    Q_INVOKABLE QColor latencyColor(int milliseconds) const { return m_shown.latencyColor(milliseconds); }

    TypeSizes type() const { return typeSizes(textScale()); }
    Spacings space() const { return {}; }
    Radii radius() const { return {}; }
    Tints tints() const { return tintsFor(m_dark); }
    IconSizes icon() const { return {}; }
    ControlSizes control() const { return {}; }
    Strokes stroke() const { return {}; }
    Measures measure() const { return {}; }
    Opacities opacity() const { return {}; }
    Leadings leading() const { return {}; }
    Feedback feedback() const { return {}; }
    // A state tint: color at one of the opacities of `tints`.
    Q_INVOKABLE QColor tinted(const QColor &color, double opacity) const { return brimlo::tinted(color, opacity); }

Q_SIGNALS:
    void paletteChanged();
    void brightnessChanged(bool dark);
    void motionChanged();
    void textScaleChanged();

private:
    Theme(); // the fallback for views loaded without an application
    bool wantedBrightness() const;
    void follow();

    QPointer<ThemeController> m_controller;
    QPointer<DesktopLook> m_desktop;
    std::unique_ptr<ThemeController> m_ownController;
    std::unique_ptr<DesktopLook> m_ownDesktop;
    bool m_televisionMode = false;
    bool m_dark = false;
    DesktopLookValues m_lastDesktop;
    Palette m_from;
    Palette m_shown;
    QVariantAnimation m_blend;
};

#undef BRIMLO_THEME_ROLE

// Hands every change of the look's brightness to setBrightness (the window frame follows it).
class BrightnessWatcher : public QObject {
public:
    BrightnessWatcher(Theme &theme, std::function<void(bool dark)> setBrightness, QObject *parent = nullptr);

private:
    bool m_last;
    std::function<void(bool)> m_setBrightness;
};

} // namespace brimlo
