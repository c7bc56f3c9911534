#pragma once
// Bounds both programs apply to the line protocol and to the texts it carries.

#include <QtGlobal>

namespace brimlo {

// Longest line, in bytes before its line feed, that either side may send or accept.
inline constexpr qsizetype maxWireLineBytes = 4'194'304;

// Release texts in a bootstrap, in code points.
inline constexpr qsizetype maxVersionTextLength = 11; // "999.999.999"
inline constexpr qsizetype maxDownloadUrlLength = 4096;
inline constexpr qsizetype maxReleaseNotesLength = 4000;

} // namespace brimlo
