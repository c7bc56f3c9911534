#include "screens/components/component_rules.h"

namespace brimlo {

bool bannerActionsBelow(double width, double textScale) { return width < 480 || textScale >= 1.4; }

} // namespace brimlo
