#pragma once

#include <QString>

namespace brimlo {

// A landing host's slug: one lower-case DNS label of 1 to 63 characters, never "access".
bool isValidHostSlug(const QString &text);

} // namespace brimlo
