/*
 * Implements the two HomeRules functions that need more than a forwarding call: the power button's
 * diameter for a raw box, and the icon name for a theme mode.
 */
#include "screens/home/home_rules.h"

namespace brimlo {

double HomeRules::buttonDiameter(double width, double height, double textScale, bool televisionMode,
                                 double panelHeight, bool wideLayout) {
    // Any negative panel height becomes nullopt, the unbounded case.
    const std::optional<double> bounded = panelHeight < 0 ? std::nullopt : std::optional<double>(panelHeight);
    return powerButtonDiameter(homeLayout(width, height, textScale, televisionMode), bounded, wideLayout,
                               televisionMode);
}

QString HomeRules::themeModeIcon(const QString &mode) {
    if (mode == QLatin1String("light"))
        return QStringLiteral("light_mode");
    if (mode == QLatin1String("dark"))
        return QStringLiteral("dark_mode");
    // Any mode other than light or dark, including an empty one, gets the automatic icon.
    return QStringLiteral("brightness_auto");
}

} // namespace brimlo

#include "moc_home_rules.cpp"
