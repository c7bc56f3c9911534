#pragma once
// The installed client's own version, from the product version the build stamps in.

#include "runtime/schemas/records.h"

#include <QCoroTask>
#include <optional>

namespace brimlo {

// The product version text cut at the first "+" (what follows is the build number).
QString versionFromProductVersion(const QString &productVersion);

// Validates the version once and keeps the outcome.
class ApplicationVersionReader {
public:
    explicit ApplicationVersionReader(QString productVersion);

    // The version of the product text; fails with "客户端版本必须是 X.Y.Z" on every call when
    // the text is not X.Y.Z.
    QCoro::Task<ClientVersion> read();

private:
    QString m_productVersion;
    std::optional<ClientVersion> m_version;
    std::exception_ptr m_failure;
    bool m_done = false;
};

// This build's version, read once per process.
QCoro::Task<ClientVersion> applicationVersion();

} // namespace brimlo
