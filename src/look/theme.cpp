/*
 * Keeps the palette that views read in step with the theme mode and the desktop settings. follow
 * records the starting state and connects one update routine to both sources. When the wanted
 * brightness differs, that routine either swaps the palette at once or runs m_blend from the
 * colours currently on screen to the new palette. create hands QML the theme an application stored
 * on its engine through provideTo, or else builds a standalone light one.
 */
#include "look/theme.h"

#include <QEasingCurve>
#include <QPointF>
#include <QQmlEngine>

namespace brimlo {

namespace {

// Dynamic property of the engine under which provideTo stores the theme and create looks it up.
const char *const engineThemeKey = "brimloTheme";

QEasingCurve easeOutCubic() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

Theme::Theme(ThemeController &controller, DesktopLook &desktop, bool televisionMode, QObject *parent)
    : QObject(parent), m_controller(&controller), m_desktop(&desktop), m_televisionMode(televisionMode) {
    follow();
}

// The QPointers point into the objects this theme owns, so they live exactly as long as it does.
Theme::Theme()
    : m_ownController(std::make_unique<ThemeController>(ThemeMode::light)),
      m_ownDesktop(std::make_unique<DesktopLook>()) {
    m_controller = m_ownController.get();
    m_desktop = m_ownDesktop.get();
    follow();
}

// The first state is set directly, with no blend and no signals.
void Theme::follow() {
    m_dark = wantedBrightness();
    m_shown = palette();
    m_lastDesktop = m_desktop->values();
    m_blend.setStartValue(0.0);
    m_blend.setEndValue(1.0);
    m_blend.setDuration(changeDurationMs);
    m_blend.setEasingCurve(easeOutCubic());
    connect(&m_blend, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Each step blends toward the current target palette, so the end of the animation lands
        // exactly on palette().
        m_shown = mixPalettes(m_from, palette(), value.toDouble());
        Q_EMIT paletteChanged();
    });
    auto update = [this] {
        const DesktopLookValues desktop = m_desktop->values();
        if (desktop.reducedMotion != m_lastDesktop.reducedMotion)
            Q_EMIT motionChanged();
        if (desktop.textScale != m_lastDesktop.textScale)
            Q_EMIT textScaleChanged();
        m_lastDesktop = desktop;
        const bool dark = wantedBrightness();
        if (dark == m_dark)
            return;
        // Starting from what is shown, not from the old palette, lets a change that reverses
        // mid-blend continue smoothly from the on-screen colours.
        m_from = m_shown;
        m_dark = dark;
        // Stopping first makes start run again from 0 instead of being ignored while the animation
        // is already running.
        m_blend.stop();
        if (reducedMotion()) {
            m_shown = palette();
            Q_EMIT paletteChanged();
        } else {
            m_blend.start();
        }
        Q_EMIT brightnessChanged(m_dark);
    };
    connect(m_controller, &ThemeController::modeChanged, this, update);
    connect(m_desktop, &DesktopLook::changed, this, update);
}

bool Theme::wantedBrightness() const {
    switch (m_controller->mode()) {
    case ThemeMode::light:
        return false;
    case ThemeMode::dark:
        return true;
    case ThemeMode::system:
        break;
    }
    return m_desktop->values().prefersDark;
}

Theme *Theme::create(QQmlEngine *engine, QJSEngine *) {
    // The provided theme is owned by C++, so the JS engine must not delete it.
    if (auto *provided = engine->property(engineThemeKey).value<Theme *>()) {
        QJSEngine::setObjectOwnership(provided, QJSEngine::CppOwnership);
        return provided;
    }
    return new Theme();
}

void Theme::provideTo(QQmlEngine &engine) { engine.setProperty(engineThemeKey, QVariant::fromValue(this)); }

// Starting from the theme's current brightness means the callback fires only on a real change,
// never for the initial value or for repeated equal signals.
BrightnessWatcher::BrightnessWatcher(Theme &theme, std::function<void(bool)> setBrightness, QObject *parent)
    : QObject(parent), m_last(theme.dark()), m_setBrightness(std::move(setBrightness)) {
    connect(&theme, &Theme::brightnessChanged, this, [this](bool dark) {
        if (dark == m_last)
            return;
        m_last = dark;
        if (m_setBrightness)
            m_setBrightness(dark);
    });
}

} // namespace brimlo

#include "moc_theme.cpp"
