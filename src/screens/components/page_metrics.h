#pragma once
// Page measures shared by several pages.

namespace brimlo {

// The horizontal padding of a page of the given size:
// 4·nearest(((shortest − 320)·0.035 + 16) / 4), clamped to [16 when width ≥ 600 and
// width/max(height,1) ≥ 0.85, else 20; 28]. nearest rounds halves away from zero.
int pageHorizontalPadding(double width, double height);

} // namespace brimlo
