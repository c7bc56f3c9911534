#include "screens/home/home_rules.h"

namespace brimlo {

QVariantMap HomeRules::layout(double width, double height, double textScale, bool televisionMode) {
    const HomeLayout layout = homeLayout(width, height, textScale, televisionMode);
    return {{QStringLiteral("width"), layout.width},
            {QStringLiteral("height"), layout.height},
            {QStringLiteral("wide"), layout.wide},
            {QStringLiteral("compact"), layout.compact()},
            {QStringLiteral("horizontalPadding"), layout.horizontalPadding},
            {QStringLiteral("sectionGap"), layout.sectionGap},
            {QStringLiteral("buttonDiameter"), layout.buttonDiameter},
            {QStringLiteral("textScale"), layout.textScale},
            {QStringLiteral("shortest"), layout.shortest}};
}

double HomeRules::buttonDiameter(double width, double height, double textScale, bool televisionMode,
                                 double panelHeight, bool wideLayout) {
    const std::optional<double> bounded = panelHeight < 0 ? std::nullopt : std::optional<double>(panelHeight);
    return powerButtonDiameter(homeLayout(width, height, textScale, televisionMode), bounded, wideLayout,
                               televisionMode);
}

QString HomeRules::themeModeIcon(const QString &mode) {
    if (mode == QLatin1String("light"))
        return QStringLiteral("light_mode");
    if (mode == QLatin1String("dark"))
        return QStringLiteral("dark_mode");
    return QStringLiteral("brightness_auto");
}

} // namespace brimlo
