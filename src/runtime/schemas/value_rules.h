#pragma once
// The client's form of the version rule: a defect is a schema error.

#include "protocol/host_slug.h"
#include "runtime/schemas/records.h"

#include <QString>

namespace brimlo {

// clientVersionFromText, raising SchemaError "客户端版本必须是 X.Y.Z" for a text it refuses.
ClientVersion parseClientVersion(const QString &text);

} // namespace brimlo
