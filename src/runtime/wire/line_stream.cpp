/*
 * Feeds pushed bytes through a LineSplitter and turns the results into handler calls, closing at
 * the first error or at the end. Handlers are reached through a local shared_ptr copy held for the
 * call. The destructor only clears the alive flag, so a handler may destroy the stream while it is
 * being called.
 */
#include "runtime/wire/line_stream.h"

namespace brimlo {

LineStream::LineStream(Handlers handlers) : m_shared(std::make_shared<Shared>(Shared{std::move(handlers)})) {}

LineStream::~LineStream() { m_shared->alive = false; }

bool LineStream::deliverLine(std::string_view line) {
    // This copy keeps Shared alive if onLine destroys the stream.
    const auto shared = m_shared;
    if (shared->handlers.onLine)
        shared->handlers.onLine(line);
    // alive is tested first, so m_closed of a destroyed stream is never read.
    return shared->alive && !m_closed;
}

void LineStream::pushBytes(QByteArrayView chunk) {
    if (m_closed)
        return;
    m_splitter.push(chunk);
    for (;;) {
        std::optional<std::string_view> line;
        try {
            line = m_splitter.nextLine();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        // Delivery stops when the chunk is used up, or when a handler closed or destroyed the
        // stream. Any remaining lines of the chunk are then not delivered.
        if (!line || !deliverLine(*line))
            return;
    }
}

void LineStream::pushEnd() {
    if (m_closed)
        return;
    std::optional<std::string_view> last;
    try {
        last = m_splitter.finish();
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    if (last && !deliverLine(*last))
        return;
    // The stream is closed before onEnd runs, so calls made from inside onEnd do nothing.
    m_closed = true;
    const auto shared = m_shared;
    if (shared->handlers.onEnd)
        shared->handlers.onEnd();
}

void LineStream::pushError(std::exception_ptr error) {
    if (!m_closed)
        fail(std::move(error));
}

void LineStream::cancel() { m_closed = true; }

void LineStream::fail(std::exception_ptr error) {
    m_closed = true;
    const auto shared = m_shared;
    if (shared->handlers.onError)
        shared->handlers.onError(std::move(error));
}

} // namespace brimlo
