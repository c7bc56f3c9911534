#include "platform/graphics_backend.h"

namespace brimlo {

// Direct3D 11 falls back to its own software adapter (WARP), which Qt Quick handles well.
void chooseQuickBackend() {}

} // namespace brimlo
