#pragma once
// Whether a link may be handed to the browser: https anywhere, plain http only to this machine.

#include <QString>

namespace brimlo {

// False when the text does not parse as a URI, is longer than maxLength code points, has no
// authority or host, carries user information, names a port outside 1..65535, or is neither
// https nor http to a loopback host.
bool isSafeWebUrl(const QString &uri, qsizetype maxLength = 4096);

} // namespace brimlo
