#pragma once
// Turns a byte stream that is pushed in (a child's standard output, a control connection)
// into calls of onLine for each line, then one onEnd or one onError. The stream ends at the
// first framing error, and cancel() stops all further calls. The callbacks may cancel or even
// destroy the stream; nothing is delivered after that.

#include "runtime/wire/line_splitter.h"

#include <QByteArrayView>

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace brimlo {

class LineStream {
public:
    struct Handlers {
        // A line of valid UTF-8 text; the view is valid only during the call.
        std::function<void(std::string_view line)> onLine;
        // Framing failure (FormatError) or a failure of the byte stream itself.
        std::function<void(std::exception_ptr error)> onError;
        // The byte stream ended cleanly, after its last line.
        std::function<void()> onEnd;
    };

    explicit LineStream(Handlers handlers);
    ~LineStream();
    LineStream(const LineStream &) = delete;
    LineStream &operator=(const LineStream &) = delete;

    // Bytes arrived from the source.
    void pushBytes(QByteArrayView chunk);
    // The source ended; the unfinished line, if any, is delivered as a last line.
    void pushEnd();
    // The source failed.
    void pushError(std::exception_ptr error);
    // The consumer is no longer interested.
    void cancel();

    // Ended, failed or cancelled: no call will follow.
    bool isClosed() const { return m_closed; }

private:
    // Handlers and a liveness flag outlive the stream while a callback runs, so a callback
    // may destroy the stream that is calling it.
    struct Shared {
        Handlers handlers;
        bool alive = true;
    };

    // Delivers one line; false when the stream was closed or destroyed during the call.
    bool deliverLine(std::string_view line);
    void fail(std::exception_ptr error);

    std::shared_ptr<Shared> m_shared;
    LineSplitter m_splitter;
    bool m_closed = false;
};

} // namespace brimlo
