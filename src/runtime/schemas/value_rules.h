#pragma once
// Text rules shared by the schemas, the access flow and the update policy.

#include "runtime/schemas/records.h"

#include <QString>

namespace brimlo {

// A lower-case DNS label of 1 to 63 characters, not "access".
bool isValidHostSlug(const QString &text);

// "X.Y.Z", each part 0 or 1 to 3 digits without a leading zero, not 0.0.0.
// Raises SchemaError "客户端版本必须是 X.Y.Z" otherwise.
ClientVersion parseClientVersion(const QString &text);

} // namespace brimlo
