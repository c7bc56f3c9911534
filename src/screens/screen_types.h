#pragma once

namespace brimlo {

// Registers the C++ items and view models that the QML pages use (module "Brimlo.Items").
void registerScreenTypes();

} // namespace brimlo
