#pragma once
// Splits an incoming byte stream into lines of strict UTF-8 text.
//
// A line is the bytes before one line feed; one carriage return at the end of a non-empty
// line is dropped. A line that lies inside one chunk is handed out as a view into that chunk;
// only lines that span chunks are copied, into a buffer bounded by the line limit. The limit
// is enforced as soon as the unfinished line outgrows it, without waiting for its line feed.
// After the first error the splitter hands out nothing more.
//
// Use: push(chunk), then call nextLine() until it returns nothing; the chunk must stay alive
// until then. At the end of the byte stream call finish() for a last line without line feed.

#include "common/failures.h"

#include <QByteArrayView>

#include <optional>
#include <string>
#include <string_view>

namespace brimlo {

class LineSplitter {
public:
    // Starts on a new chunk. Bytes of a previous chunk not yet taken by nextLine() are lost,
    // so drain nextLine() before pushing again.
    void push(QByteArrayView chunk);

    // The next complete line of the pushed chunk, as valid UTF-8. The view stays valid until
    // the next call on the splitter (or the end of the chunk's life, whichever comes first).
    // Returns nothing once the chunk is used up; its unfinished tail is then buffered.
    // Throws FormatError when the line is too long or not valid UTF-8.
    std::optional<std::string_view> nextLine();

    // The byte stream has ended: the unfinished line, if any, as valid UTF-8 (a trailing
    // carriage return is kept). Later calls return nothing. Throws FormatError.
    std::optional<std::string_view> finish();

    bool hasFailed() const { return m_failed; }
    // Bytes of the unfinished line held from earlier chunks.
    qsizetype bufferedBytes() const { return qsizetype(m_buffer.size()); }

private:
    [[noreturn]] void failWith(const QString &message);
    std::string_view checkedText(std::string_view line);
    void releaseHandedOutLine();

    const char *m_next = nullptr;
    const char *m_end = nullptr;
    std::string m_buffer;
    bool m_bufferHandedOut = false;
    bool m_failed = false;
    bool m_finished = false;
};

// The texts of the splitter's failures.
QString lineTooLongMessage();
QString invalidUtf8Message();

} // namespace brimlo
