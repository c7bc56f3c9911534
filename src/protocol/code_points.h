#pragma once

#include <QString>

namespace brimlo {

// Length in Unicode code points: a surrogate pair counts once, a lone surrogate once.
qsizetype codePointCount(const QString &text);

} // namespace brimlo
