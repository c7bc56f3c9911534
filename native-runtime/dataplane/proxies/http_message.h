#pragma once
// The parts of HTTP/1.x (RFC 9112) a forwarding proxy needs: request and response heads, the
// hop-by-hop headers it must not pass on, and where a message body ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimlo::runtime_service::http {

// A head larger than this is refused.
inline constexpr std::size_t kMaxHeadBytes = std::size_t(32) * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestHead {
    std::string method;
    std::string target;  // as written: authority-form for CONNECT, absolute-form otherwise
    std::string version; // "HTTP/1.1"
    Headers headers;
};

struct ResponseHead {
    std::string version;
    int status = 0;
    std::string reason;
    Headers headers;
};

// `head` ends with the empty line. None when it is not a well-formed HTTP/1.x head.
std::optional<RequestHead> parseRequestHead(std::string_view head);
std::optional<ResponseHead> parseResponseHead(std::string_view head);

std::optional<std::string> headerValue(const Headers &headers, std::string_view name);
// Does a comma-separated header (Connection, Transfer-Encoding) hold this token?
bool headerHasToken(const Headers &headers, std::string_view name, std::string_view token);
// The headers without the hop-by-hop ones: the fixed set and those named in Connection.
Headers endToEndHeaders(const Headers &headers);

struct AbsoluteUrl {
    std::string host; // without brackets
    std::uint16_t port = 80;
    std::string pathAndQuery; // "/" at least
};
// "http://host[:port][/path]"; none for other schemes or malformed URLs.
std::optional<AbsoluteUrl> parseAbsoluteHttpUrl(std::string_view url);
// "host:port" or "[v6]:port", as CONNECT names its target.
std::optional<std::pair<std::string, std::uint16_t>> parseAuthority(std::string_view authority);

std::string serializeRequest(const RequestHead &head);
std::string serializeResponse(const ResponseHead &head);

// Where a body ends, fed with the bytes that follow the head.
class BodyFramer {
public:
    enum class Kind { None, Length, Chunked, UntilClose };

    static BodyFramer none() { return BodyFramer(Kind::None, 0); }
    static BodyFramer length(std::uint64_t bytes) { return BodyFramer(Kind::Length, bytes); }
    static BodyFramer chunked() { return BodyFramer(Kind::Chunked, 0); }
    static BodyFramer untilClose() { return BodyFramer(Kind::UntilClose, 0); }
    // Framing of a request body; none when the headers contradict each other.
    static std::optional<BodyFramer> forRequest(const Headers &headers);
    static std::optional<BodyFramer> forResponse(const Headers &headers, int status, bool requestWasHead);

    Kind kind() const { return m_kind; }
    // How many of these bytes belong to the body (fewer than given once it ends there).
    std::size_t consume(const char *data, std::size_t size);
    bool done() const;
    bool failed() const { return m_failed; }

private:
    enum class ChunkState { Size, Extension, SizeLineFeed, Data, DataCarriageReturn, DataLineFeed, Trailer, TrailerEnd, TrailerLine,
                            Done };

    BodyFramer(Kind kind, std::uint64_t remaining) : m_kind(kind), m_remaining(remaining) {}

    Kind m_kind;
    std::uint64_t m_remaining;
    ChunkState m_state = ChunkState::Size;
    std::size_t m_sizeDigits = 0;
    std::size_t m_lineBytes = 0;
    bool m_failed = false;
};

} // namespace brimlo::runtime_service::http
