/*
 * push() sets a cursor pair over the caller's chunk, and nextLine() searches it for line feeds.
 * Each line comes back either as a view into the chunk or, when bytes were carried over, as the
 * joined buffer. finish() returns the buffered tail. A buffer that was handed out is cleared at
 * the start of the next call, which is why every public method first calls releaseHandedOutLine().
 * Any failure wipes all state and throws, and every later call then returns nothing.
 */
#include "runtime/wire/line_splitter.h"

#include "runtime/wire/utf8_validation.h"
#include "runtime/wire/wire_limits.h"

#include <cstring>

namespace brimlo {

QString lineTooLongMessage() { return QStringLiteral("IPC line exceeds the 4 MiB limit"); }

QString invalidUtf8Message() { return QStringLiteral("IPC line is not valid UTF-8"); }

void LineSplitter::push(QByteArrayView chunk) {
    releaseHandedOutLine();
    if (m_failed || m_finished) {
        m_next = m_end = nullptr;
        return;
    }
    m_next = chunk.data();
    m_end = chunk.data() + chunk.size();
}

std::optional<std::string_view> LineSplitter::nextLine() {
    releaseHandedOutLine();
    if (m_failed || m_finished || m_next == m_end)
        return std::nullopt;

    const auto *feed = static_cast<const char *>(std::memchr(m_next, '\n', std::size_t(m_end - m_next)));
    if (!feed) {
        const std::size_t tail = std::size_t(m_end - m_next);
        // The check runs before the append, so the buffer never grows past maxWireLineBytes. With
        // the buffer already at the limit, one more byte without a line feed fails.
        if (m_buffer.size() + tail > std::size_t(maxWireLineBytes))
            failWith(lineTooLongMessage());
        m_buffer.append(m_next, tail);
        m_next = m_end;
        return std::nullopt;
    }

    const std::size_t before = std::size_t(feed - m_next);
    if (m_buffer.size() + before > std::size_t(maxWireLineBytes))
        failWith(lineTooLongMessage());
    std::string_view line;
    // With nothing carried over, the line is a view into the chunk and nothing is copied.
    if (m_buffer.empty()) {
        line = std::string_view(m_next, before);
    } else {
        m_buffer.append(m_next, before);
        // The buffer now backs the caller's view and is cleared only at the next call.
        m_bufferHandedOut = true;
        line = m_buffer;
    }
    m_next = feed + 1;
    // Only one carriage return is dropped, so for "a\r\r" the line is "a\r".
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return checkedText(line);
}

std::optional<std::string_view> LineSplitter::finish() {
    releaseHandedOutLine();
    if (m_failed || m_finished)
        return std::nullopt;
    m_finished = true;
    m_next = m_end = nullptr;
    if (m_buffer.empty())
        return std::nullopt;
    m_bufferHandedOut = true;
    return checkedText(m_buffer);
}

std::string_view LineSplitter::checkedText(std::string_view line) {
    if (!isValidUtf8(line))
        failWith(invalidUtf8Message());
    return line;
}

void LineSplitter::failWith(const QString &message) {
    m_failed = true;
    m_next = m_end = nullptr;
    m_buffer.clear();
    // The buffer can hold up to the line limit, so its memory is released as well as its contents.
    m_buffer.shrink_to_fit();
    m_bufferHandedOut = false;
    throw FormatError(message);
}

void LineSplitter::releaseHandedOutLine() {
    if (m_bufferHandedOut) {
        m_buffer.clear();
        m_bufferHandedOut = false;
    }
}

} // namespace brimlo
