#include "runtime/schemas/value_rules.h"

#include "runtime/schemas/schema_rules.h"

#include <QRegularExpression>

namespace brimlo {

bool isValidHostSlug(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
    return text != QLatin1String("access") && pattern.match(text).hasMatch();
}

ClientVersion parseClientVersion(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("^(0|[1-9]\\d{0,2})\\.(0|[1-9]\\d{0,2})\\.(0|[1-9]\\d{0,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch() || text == QLatin1String("0.0.0"))
        failSchema(QStringLiteral("客户端版本必须是 X.Y.Z"));
    return ClientVersion{text, match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

} // namespace brimlo
