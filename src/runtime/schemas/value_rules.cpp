/*
 * Turns version text into a ClientVersion, raising SchemaError wherever clientVersionFromText
 * returns nothing.
 */
#include "runtime/schemas/value_rules.h"

#include "runtime/schemas/schema_rules.h"

namespace brimlo {

ClientVersion parseClientVersion(const QString &text) {
    std::optional<ClientVersion> version = clientVersionFromText(text);
    if (!version)
        failSchema(QStringLiteral("客户端版本必须是 X.Y.Z"));
    return *version;
}

} // namespace brimlo
