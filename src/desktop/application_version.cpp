/*
 * Derives the client's own version from the build-stamped product version. The text is cut at "+"
 * and parsed once, and the reader keeps the outcome, version or failure, and replays it on every
 * later read.
 */
#include "desktop/application_version.h"

#include "runtime/schemas/value_rules.h"

namespace brimlo {

QString versionFromProductVersion(const QString &productVersion) {
    const qsizetype plus = productVersion.indexOf(QLatin1Char('+'));
    // Example: "1.2.3+45" gives "1.2.3". A text without "+" is returned whole.
    return plus < 0 ? productVersion : productVersion.left(plus);
}

ApplicationVersionReader::ApplicationVersionReader(QString productVersion)
    : m_productVersion(std::move(productVersion)) {}

QCoro::Task<ClientVersion> ApplicationVersionReader::read() {
    if (!m_done) {
        m_done = true;
        try {
            m_version = parseClientVersion(versionFromProductVersion(m_productVersion));
        } catch (...) {
            m_failure = std::current_exception();
        }
    }
    // A kept failure is rethrown on every call, so each caller sees the same error and parsing is
    // never retried.
    if (m_failure)
        std::rethrow_exception(m_failure);
    // A copy: co_return of a named lvalue would move the kept version out.
    co_return ClientVersion(*m_version);
}

QCoro::Task<ClientVersion> applicationVersion() {
    // A function-local static, so one reader, and one parse, serves the whole process.
    static ApplicationVersionReader reader(QStringLiteral(BRIMLO_PRODUCT_VERSION));
    co_return co_await reader.read();
}

} // namespace brimlo
