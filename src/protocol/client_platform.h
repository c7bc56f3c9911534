#pragma once

#include <QString>

namespace brimlo {

// The platforms a client may report and a release may name: windows, macos, android, linux.
bool isKnownClientPlatform(const QString &platform);

} // namespace brimlo
