/*
 * Side by side needs a width of at least 280 and a text scale under 1.5.
 */
#include "screens/home/mode_controls_layout.h"

namespace brimlo {

bool modeControlsSideBySide(double width, double textScale) { return width >= 280 && textScale < 1.5; }

} // namespace brimlo
