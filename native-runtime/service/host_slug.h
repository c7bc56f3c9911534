#pragma once

#include <QString>

namespace brimlo::runtime_service {

// A landing host's slug: one lower-case DNS label, and never "access".
bool isValidHostSlug(const QString &slug);

} // namespace brimlo::runtime_service
