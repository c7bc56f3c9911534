#pragma once
// Splits an incoming byte stream into lines at byte 10, with the 4 MiB cap per line.
// A line longer than the cap is reported once and then skipped up to its line feed, so one bad
// line does not take the stream down with it.

#include "protocol/protocol_limits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace brimlo::runtime_service {

struct SplitLine {
    enum class Kind { Line, Oversized };
    Kind kind = Kind::Line;
    QByteArray bytes; // the line without its line feed (and without one trailing CR); empty when Oversized
};

class LineSplitter {
public:
    std::vector<SplitLine> feed(QByteArrayView chunk);
    // The end of the stream: the unfinished line, if any, as a last line.
    std::optional<SplitLine> finish();

private:
    void appendPartial(QByteArrayView part, std::vector<SplitLine> &out);

    QByteArray m_buffer;
    bool m_skipping = false;
};

} // namespace brimlo::runtime_service
