#pragma once
// The desktop's capture and routing selectors stand side by side only where both fit.

namespace brimlo {

constexpr int modeControlsGap = 12;

bool modeControlsSideBySide(double width, double textScale);

} // namespace brimlo
