/*
 * Exposes the dialog box to the views as a map of its five measurements, each keyed by its field
 * name, as computed by routeDialogBox for the window size.
 */
#include "screens/route/route_rules.h"

namespace brimlo {

QVariantMap RouteRules::dialogBox(double width, double height) {
    const RouteDialogBox box = routeDialogBox(width, height);
    return {{QStringLiteral("horizontalInset"), box.horizontalInset},
            {QStringLiteral("verticalInset"), box.verticalInset},
            {QStringLiteral("minWidth"), box.minWidth},
            {QStringLiteral("maxWidth"), box.maxWidth},
            {QStringLiteral("maxHeight"), box.maxHeight}};
}

} // namespace brimlo
