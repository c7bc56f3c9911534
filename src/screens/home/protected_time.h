#pragma once
// The protected time as the status line shows it: "mm:ss" under an hour, "hh:mm:ss" from an
// hour on (hours may take more than two digits), "00:00" for anything under a second.

#include <QString>
#include <QtGlobal>

namespace brimlo {

QString formatProtectedTime(qint64 seconds);

} // namespace brimlo
