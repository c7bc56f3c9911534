/*
 * Parses and writes HTTP/1.x request and response heads. A head's text is split into lines up to
 * the empty line, the start line is checked field by field, and the header lines become name/value
 * pairs kept in their order, with duplicates kept. Header lookups ignore case and scan the whole
 * list. BodyFramer picks a body's framing from the headers (and, for responses, the status).
 * consume() is then fed the bytes that follow the head, in pieces of any size, and the chunked
 * state machine carries its state from one call to the next.
 */
#include "dataplane/proxies/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace brimlo::runtime_service::http {

namespace {

// Longest chunk-extension or trailer line accepted; one byte more fails the framer.
constexpr std::size_t kMaxChunkLineBytes = 4096;
// Largest chunk size accepted, 2^48; with the 12-digit cap, m_remaining * 16 stays far from 64-bit
// overflow.
constexpr std::uint64_t kMaxChunkSize = std::uint64_t(1) << 48;

// ASCII case-insensitive equality; different lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs only, the optional whitespace around header values and list items.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A token is one or more letters, digits or listed specials, so a space or colon in a header name
// makes it invalid.
bool isToken(std::string_view text) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != std::string_view::npos;
    });
}

// Only these exact strings are accepted; "HTTP/2" or "http/1.1" fail.
bool isVersion(std::string_view text) { return text == "HTTP/1.1" || text == "HTTP/1.0"; }

// Splits the head into lines (without CR LF) up to the empty line; none on a bare CR or a NUL.
std::optional<std::vector<std::string_view>> headLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (true) {
        const auto end = head.find('\n');
        // No line feed before an empty line means the head is incomplete.
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 1);
        // Lines may end in CR LF or a bare LF; a CR anywhere else in the line refuses the head.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return std::nullopt;
        // The first empty line ends the head; text after it is ignored. The views point into the
        // caller's text.
        if (line.empty())
            return lines;
        lines.push_back(line);
    }
}

// Starts at 1 because lines[0] is the start line. "Host:  a.b " gives ("Host", "a.b"); a space
// before the colon, as in "Host :", fails the token check.
std::optional<Headers> parseHeaders(const std::vector<std::string_view> &lines) {
    Headers headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = lines[i].substr(0, colon);
        if (!isToken(name)) // also refuses obsolete line folding
            return std::nullopt;
        headers.emplace_back(std::string(name), std::string(trim(lines[i].substr(colon + 1))));
    }
    return headers;
}

// Calls `each` with every comma-separated item, trimmed. An empty item in the middle is passed on
// ("a,,b" gives "a", "", "b"), but a trailing comma adds none.
template <typename Each>
void forEachToken(std::string_view list, Each each) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        each(trim(list.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

// from_chars takes no sign or spaces and fails on unsigned overflow. The end check refuses "80x",
// and 0 is refused as a port.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535)
        return std::nullopt;
    return std::uint16_t(port);
}

// Writes each header as "Name: value\r\n", then the empty line that ends the head.
void appendHeaders(std::string &out, const Headers &headers) {
    for (const auto &[name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
}

} // namespace

std::optional<RequestHead> parseRequestHead(std::string_view text) {
    const auto lines = headLines(text);
    // No lines at all means the text began with the empty line.
    if (!lines || lines->empty())
        return std::nullopt;
    const std::string_view line = (*lines)[0];
    const auto first = line.find(' ');
    const auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == last)
        return std::nullopt;
    RequestHead head;
    head.method = std::string(line.substr(0, first));
    head.target = std::string(line.substr(first + 1, last - first - 1));
    head.version = std::string(line.substr(last + 1));
    if (!isToken(head.method) || head.target.empty() || head.target.find(' ') != std::string::npos
        || !isVersion(head.version))
        return std::nullopt;
    auto headers = parseHeaders(*lines);
    if (!headers)
        return std::nullopt;
    head.headers = std::move(*headers);
    return head;
}

// The status line has fixed positions: an 8-character version, a space, and three digits. A reason
// may follow after one more space and may be empty. "HTTP/1.1 200" (12 characters) is accepted
// with no reason, and "HTTP/1.1 200 OK" gives the reason "OK".
std::optional<ResponseHead> parseResponseHead(std::string_view text) {
    const auto lines = headLines(text);
    if (!lines || lines->empty())
        return std::nullopt;
    const std::string_view line = (*lines)[0];
    if (line.size() < 12 || !isVersion(line.substr(0, 8)) || line[8] != ' ')
        return std::nullopt;
    ResponseHead head;
    head.version = std::string(line.substr(0, 8));
    const std::string_view code = line.substr(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // All three characters are digits, so the status is between 0 and 999.
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    if (line.size() > 12) {
        if (line[12] != ' ')
            return std::nullopt;
        head.reason = std::string(line.substr(13));
    }
    auto headers = parseHeaders(*lines);
    if (!headers)
        return std::nullopt;
    head.headers = std::move(*headers);
    return head;
}

// Returns the first match only; later headers with the same name are not seen.
std::optional<std::string> headerValue(const Headers &headers, std::string_view name) {
    for (const auto &[key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

// Looks at every header of that name and every item in each of them. "Connection: keep-alive,
// Close" holds "close".
bool headerHasToken(const Headers &headers, std::string_view name, std::string_view token) {
    bool found = false;
    for (const auto &[key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            forEachToken(value, [&](std::string_view item) { found = found || equalsIgnoringCase(item, token); });
    }
    return found;
}

// Collects the names listed in every Connection header first, because those headers may come after
// the fields they name. "Connection: close, X-Trace" also drops X-Trace.
Headers endToEndHeaders(const Headers &headers) {
    static constexpr std::string_view kHopByHop[] = {"connection", "proxy-connection", "keep-alive",
                                                     "proxy-authenticate", "proxy-authorization", "te",
                                                     "trailer", "upgrade"};
    std::vector<std::string> named;
    for (const auto &[key, value] : headers) {
        if (equalsIgnoringCase(key, "connection"))
            forEachToken(value, [&](std::string_view item) { named.emplace_back(item); });
    }
    Headers kept;
    for (const auto &header : headers) {
        const auto matches = [&](std::string_view name) { return equalsIgnoringCase(header.first, name); };
        if (std::any_of(std::begin(kHopByHop), std::end(kHopByHop), matches)
            || std::any_of(named.begin(), named.end(), matches))
            continue;
        kept.push_back(header);
    }
    return kept;
}

// The bracketed form needs "]:" straight after the address, and the host is returned without
// brackets. Otherwise the split is at the last colon, so "::1:80" gives host "::1" and port 80. A
// port is always required, and the host's characters are not checked here.
std::optional<std::pair<std::string, std::uint16_t>> parseAuthority(std::string_view authority) {
    std::string_view host;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close + 1 >= authority.size() || authority[close + 1] != ':')
            return std::nullopt;
        host = authority.substr(1, close - 1);
        portText = authority.substr(close + 2);
    } else {
        const auto colon = authority.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    const auto port = parsePort(portText);
    if (host.empty() || !port)
        return std::nullopt;
    return std::pair(std::string(host), *port);
}

std::optional<AbsoluteUrl> parseAbsoluteHttpUrl(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (url.size() <= kScheme.size() || !equalsIgnoringCase(url.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    url.remove_prefix(kScheme.size());
    const auto pathStart = url.find_first_of("/?");
    std::string_view authority = url.substr(0, pathStart);
    AbsoluteUrl result;
    result.pathAndQuery = pathStart == std::string_view::npos ? "/" : std::string(url.substr(pathStart));
    if (result.pathAndQuery.front() == '?')
        result.pathAndQuery.insert(0, "/");
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return std::nullopt;
    const bool bracketed = authority.front() == '[';
    const auto colon = authority.rfind(':');
    // For "[::1]", the last colon is inside the brackets, so there is no port. Without any ']',
    // find gives npos, so there is no port, and the back() check then refuses the URL.
    const bool hasPort = colon != std::string_view::npos && (!bracketed || colon > authority.find(']'));
    if (hasPort) {
        const auto parsed = parseAuthority(authority);
        if (!parsed)
            return std::nullopt;
        result.host = parsed->first;
        result.port = parsed->second;
    } else {
        if (bracketed) {
            if (authority.back() != ']')
                return std::nullopt;
            authority = authority.substr(1, authority.size() - 2);
        }
        result.host = std::string(authority);
    }
    return result.host.empty() ? std::nullopt : std::optional(result);
}

// The target is written as it stands in the head; the session puts the origin-form path there
// before calling this.
std::string serializeRequest(const RequestHead &head) {
    std::string out = head.method + ' ' + head.target + ' ' + head.version + "\r\n";
    appendHeaders(out, head.headers);
    return out;
}

// An empty reason still leaves the space after the status: "HTTP/1.1 200 \r\n".
std::string serializeResponse(const ResponseHead &head) {
    std::string out = head.version + ' ' + std::to_string(head.status) + ' ' + head.reason + "\r\n";
    appendHeaders(out, head.headers);
    return out;
}

std::optional<BodyFramer> BodyFramer::forRequest(const Headers &headers) {
    if (headerValue(headers, "transfer-encoding")) {
        // Only chunked as the final coding frames a request; anything else cannot be delimited.
        if (!headerHasToken(headers, "transfer-encoding", "chunked") || headerValue(headers, "content-length"))
            return std::nullopt;
        return chunked();
    }
    // Content-Length must be all decimal digits and fit in 64 bits. Every repeated Content-Length
    // must have the identical text, so "5" and "05" together are refused.
    if (const auto length = headerValue(headers, "content-length")) {
        std::uint64_t bytes = 0;
        const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
        if (length->empty() || error != std::errc() || end != length->data() + length->size())
            return std::nullopt;
        for (const auto &[key, value] : headers) { // repeated lengths must agree
            if (equalsIgnoringCase(key, "content-length") && value != *length)
                return std::nullopt;
        }
        return BodyFramer::length(bytes);
    }
    // With no Transfer-Encoding or Content-Length, a request has no body.
    return none();
}

std::optional<BodyFramer> BodyFramer::forResponse(const Headers &headers, int status, bool requestWasHead) {
    // These responses carry no body, whatever their headers say.
    if (requestWasHead || (status >= 100 && status < 200) || status == 204 || status == 304)
        return none();
    if (headerValue(headers, "transfer-encoding"))
        return headerHasToken(headers, "transfer-encoding", "chunked") ? chunked() : untilClose();
    if (headerValue(headers, "content-length"))
        return forRequest(headers);
    return untilClose();
}

// UntilClose never reports done; only the connection's end finishes such a body.
bool BodyFramer::done() const {
    switch (m_kind) {
    case Kind::None:
        return true;
    case Kind::Length:
        return m_remaining == 0;
    case Kind::Chunked:
        return m_state == ChunkState::Done;
    case Kind::UntilClose:
        return false;
    }
    // Reached only with a Kind value outside the enumerators.
    return true;
}

std::size_t BodyFramer::consume(const char *data, std::size_t size) {
    // Gives 0 once done or failed, so bytes after the body stay with the caller, for example a
    // pipelined message.
    if (m_failed || done())
        return 0;
    if (m_kind == Kind::UntilClose)
        return size;
    if (m_kind == Kind::Length) {
        // For example, with 10 bytes left and 25 given, it takes 10 and the body is done.
        const auto taken = std::size_t(std::min<std::uint64_t>(m_remaining, size));
        m_remaining -= taken;
        return taken;
    }
    // Chunked bytes are read one at a time, except inside chunk data. For example,
    // "5\r\nhello\r\n0\r\n\r\n" goes through Size, SizeLineFeed, Data (5 bytes),
    // DataCarriageReturn, DataLineFeed, then Size for "0", and then Trailer, TrailerEnd and Done.
    // That uses all 15 bytes.
    std::size_t used = 0;
    while (used < size && m_state != ChunkState::Done && !m_failed) {
        const char c = data[used];
        switch (m_state) {
        case ChunkState::Size: {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit >= 0) {
                m_remaining = m_remaining * 16 + std::uint64_t(digit);
                // Leading zeros count as digits too, so thirteen zeros fail.
                m_failed = ++m_sizeDigits > 12 || m_remaining > kMaxChunkSize;
            } else if (m_sizeDigits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                m_state = ChunkState::Extension;
            } else if (m_sizeDigits > 0 && c == '\r') {
                m_state = ChunkState::SizeLineFeed;
            } else {
                m_failed = true;
            }
            ++used;
            break;
        }
        case ChunkState::Extension:
            if (c == '\r')
                m_state = ChunkState::SizeLineFeed;
            m_failed = ++m_lineBytes > kMaxChunkLineBytes;
            ++used;
            break;
        case ChunkState::SizeLineFeed:
            // used stays as it is, and the loop ends on m_failed.
            if (c != '\n') {
                m_failed = true;
                break;
            }
            ++used;
            m_sizeDigits = 0;
            m_lineBytes = 0;
            // A size of 0 is the last chunk, so trailers follow. The counters reset for the next
            // size line, and m_remaining is 0 when each size line starts because the previous
            // chunk's data was used up.
            m_state = m_remaining == 0 ? ChunkState::Trailer : ChunkState::Data;
            break;
        case ChunkState::Data: {
            // Chunk data is taken in one step, up to what is left of the chunk or the buffer.
            const auto taken = std::size_t(std::min<std::uint64_t>(m_remaining, size - used));
            m_remaining -= taken;
            used += taken;
            if (m_remaining == 0)
                m_state = ChunkState::DataCarriageReturn;
            break;
        }
        case ChunkState::DataCarriageReturn:
            m_failed = c != '\r';
            m_state = ChunkState::DataLineFeed;
            ++used;
            break;
        case ChunkState::DataLineFeed:
            m_failed = c != '\n';
            m_state = ChunkState::Size;
            ++used;
            break;
        case ChunkState::Trailer:
            // Either the final empty line or a trailer field.
            m_state = c == '\r' ? ChunkState::TrailerEnd : ChunkState::TrailerLine;
            // Counts the line's first byte against kMaxChunkLineBytes; the fields themselves are
            // not checked.
            m_lineBytes = 1;
            ++used;
            break;
        case ChunkState::TrailerEnd:
            m_failed = c != '\n';
            m_state = ChunkState::Done;
            ++used;
            break;
        case ChunkState::TrailerLine:
            if (c == '\n')
                m_state = ChunkState::Trailer;
            else
                m_failed = ++m_lineBytes > kMaxChunkLineBytes;
            ++used;
            break;
        // Never reached inside the loop, whose condition stops at Done.
        case ChunkState::Done:
            break;
        }
    }
    // May be less than size when the body ends inside this buffer.
    return used;
}

} // namespace brimlo::runtime_service::http
