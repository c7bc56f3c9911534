/*
 * Counts code points by walking the UTF-16 units and skipping the second half of each valid
 * surrogate pair.
 */
#include "protocol/code_points.h"

namespace brimlo {

qsizetype codePointCount(const QString &text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "a" followed by an emoji is three units and counts 2. A high surrogate at the end, or
        // one before a unit that is not a low surrogate, counts alone.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

} // namespace brimlo
