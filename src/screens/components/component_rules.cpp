/*
 * Layout thresholds as pure functions, each a single comparison; the ComponentRules singleton
 * forwards to them, so QML and C++ share the same numbers.
 */
#include "screens/components/component_rules.h"

namespace brimlo {

bool bannerActionsBelow(double width, double textScale) { return width < 480 || textScale >= 1.4; }

int dialogSideMargin(double layerWidth) { return layerWidth < 400 ? 16 : 24; }

bool choiceCardsInRow(double width, double textScale) { return width >= 560 && textScale < 1.5; }

} // namespace brimlo

#include "moc_component_rules.cpp"
