/*
 * Accepts a slug when the anchored pattern allows it (1 to 63 characters, no hyphen at either end)
 * and it is not the reserved word.
 */
#include "protocol/host_slug.h"

#include <QRegularExpression>

namespace brimlo {

bool isValidHostSlug(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
    return text != QLatin1String("access") && pattern.match(text).hasMatch();
}

} // namespace brimlo
