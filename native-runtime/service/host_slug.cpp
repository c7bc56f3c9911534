/*
 * Accepts one to 63 characters of lower-case letters, digits and inner hyphens, and rejects the
 * reserved slug "access".
 */
#include "service/host_slug.h"

#include <QRegularExpression>

namespace brimlo::runtime_service {

bool isValidHostSlug(const QString &slug) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
    return slug != QLatin1String("access") && pattern.match(slug).hasMatch();
}

} // namespace brimlo::runtime_service
