/*
 * Incremental line framing for the channels: feed takes arbitrary chunks and returns the complete
 * lines they finish, keeping an unfinished tail in m_buffer between calls. A tail that grows past
 * maxWireLineBytes is reported once and m_skipping drops everything up to its line feed; finish
 * hands out the last unterminated line.
 */
#include "control/line_splitter.h"

#include <utility>

namespace brimlo::runtime_service {

std::vector<SplitLine> LineSplitter::feed(QByteArrayView chunk) {
    std::vector<SplitLine> out;
    qsizetype start = 0;
    while (start < chunk.size()) {
        // Example: buffer holds "ab", chunk is "c\nde": the line "abc" comes out and "de" waits in
        // the buffer.
        const qsizetype feed = chunk.indexOf('\n', start);
        if (feed < 0) {
            appendPartial(chunk.sliced(start), out);
            break;
        }
        const QByteArrayView part = chunk.sliced(start, feed - start);
        start = feed + 1;
        // The line feed closing an oversized line already reported by appendPartial: its bytes are
        // dropped and normal splitting resumes.
        if (m_skipping) {
            m_skipping = false;
            continue;
        }
        // A whole line over the cap found inside one chunk is reported without skipping, since its
        // line feed is already consumed.
        if (m_buffer.size() + part.size() > maxWireLineBytes) {
            m_buffer.clear();
            out.push_back({SplitLine::Kind::Oversized, {}});
            continue;
        }
        QByteArray line = std::exchange(m_buffer, {});
        line.append(part);
        // Only one CR is removed, so "\r" becomes an empty line.
        if (!line.isEmpty() && line.endsWith('\r'))
            line.chop(1);
        out.push_back({SplitLine::Kind::Line, std::move(line)});
    }
    return out;
}

void LineSplitter::appendPartial(QByteArrayView part, std::vector<SplitLine> &out) {
    if (m_skipping)
        return;
    if (m_buffer.size() + part.size() > maxWireLineBytes) {
        // Reported at once: waiting for the line feed would mean holding an unbounded line.
        m_buffer.clear();
        m_skipping = true;
        out.push_back({SplitLine::Kind::Oversized, {}});
        return;
    }
    m_buffer.append(part);
}

std::optional<SplitLine> LineSplitter::finish() {
    // An oversized tail was already reported, and an empty buffer means the stream ended right
    // after a line feed: neither yields a last line.
    if (m_skipping || m_buffer.isEmpty())
        return std::nullopt;
    SplitLine last{SplitLine::Kind::Line, std::move(m_buffer)};
    m_buffer.clear();
    return last;
}

} // namespace brimlo::runtime_service
