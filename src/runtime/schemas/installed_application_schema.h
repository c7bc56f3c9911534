#pragma once
// The applications the runtime lists for per-application rules.

#include "runtime/schemas/records.h"

namespace brimlo {

InstalledApplication parseInstalledApplication(const Json &object);

// The whole reply of "listInstalledApps": an array of application objects, in reply order.
QList<InstalledApplication> parseInstalledApplications(const Json &value);

} // namespace brimlo
