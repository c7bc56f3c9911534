/*
 * Looks at the first bytes a client sends and pulls out the host name it asks for. That is the SNI
 * of a TLS ClientHello when the first byte starts a handshake record, and otherwise the Host
 * header of an HTTP/1 request. Each parser answers found, none, or more (the bytes so far could
 * still complete an answer). Every found name has already been lowercased, and `result` turns it
 * into none if it holds anything but lowercase letters, digits, dot, dash or underscore.
 */
#include "capture/tun/name_sniffer.h"

#include <algorithm>
#include <string_view>

namespace brimlo::tun {
namespace {

using Status = SniffedName::Status;

// Only what a host name may hold counts as one.
bool plausibleName(const std::string &name) {
    // 253 characters is the longest a DNS name can be in text form.
    if (name.empty() || name.size() > 253)
        return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            return false;
    }
    return true;
}

SniffedName result(Status status, std::string name = {}) {
    // A found name that fails the check becomes none, not more, so it is reported as no name at
    // all.
    if (status == Status::found && !plausibleName(name))
        return {Status::none, {}};
    return {status, std::move(name)};
}

std::size_t load16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::size_t(bytes[at]) << 8 | bytes[at + 1];
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; });
    // Trailing dots are dropped, so "Example.COM." becomes "example.com".
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

// A ClientHello in the first record (RFC 8446 4.1.2, RFC 6066 3). A hello split over several
// records is rare enough to be decided without a name.
SniffedName sniffTls(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 5)
        return result(Status::more);
    const std::size_t recordLength = load16(bytes, 3);
    // bytes[1] is the record version's major byte, which is 3 for every TLS version. A record
    // longer than kMaxSniffBytes - 5 is refused outright rather than waited for.
    if (bytes[1] != 3 || recordLength < 4 || recordLength > kMaxSniffBytes - 5)
        return result(Status::none);
    if (bytes.size() < 5 + recordLength)
        return result(Status::more);
    const auto record = bytes.subspan(5, recordLength);
    if (record[0] != 1) // client_hello
        return result(Status::none);
    // A 24-bit handshake length, which must fit in the record together with the 4-byte handshake
    // header.
    const std::size_t helloLength = std::size_t(record[1]) << 16 | std::size_t(record[2]) << 8 | record[3];
    if (helloLength + 4 > record.size())
        return result(Status::none);
    const auto hello = record.subspan(4, helloLength);
    std::size_t at = 2 + 32; // version, random
    // skip reads a 1- or 2-byte length at `at` and steps past it and its body; it returns false
    // when either one runs past the end of the hello.
    const auto skip = [&](std::size_t lengthBytes) {
        if (at + lengthBytes > hello.size())
            return false;
        const std::size_t length = lengthBytes == 1 ? hello[at] : load16(hello, at);
        at += lengthBytes + length;
        return at <= hello.size();
    };
    // For example, a 32-byte session id moves `at` from 34 to 34 + 1 + 32 = 67, where the cipher
    // suites' 2-byte length begins.
    if (at > hello.size() || !skip(1) || !skip(2) || !skip(1)) // session id, cipher suites, compression
        return result(Status::none);
    if (at + 2 > hello.size())
        return result(Status::none);
    const std::size_t extensionsEnd = at + 2 + load16(hello, at);
    if (extensionsEnd > hello.size())
        return result(Status::none);
    at += 2;
    while (at + 4 <= extensionsEnd) {
        const std::size_t type = load16(hello, at);
        const std::size_t length = load16(hello, at + 2);
        at += 4;
        if (at + length > extensionsEnd)
            return result(Status::none);
        if (type == 0) { // server_name: a list of (type, name)
            const auto list = hello.subspan(at, length);
            // The list's own 2-byte length must match the extension length exactly.
            if (list.size() < 2 || 2 + load16(list, 0) != list.size())
                return result(Status::none);
            std::size_t entry = 2;
            while (entry + 3 <= list.size()) {
                const std::size_t nameLength = load16(list, entry + 1);
                if (entry + 3 + nameLength > list.size())
                    return result(Status::none);
                // Entry type 0 is a host name; entries of other types, and empty names, are
                // stepped over.
                if (list[entry] == 0 && nameLength > 0) {
                    const auto name = list.subspan(entry + 3, nameLength);
                    return result(Status::found, lowered({reinterpret_cast<const char *>(name.data()), name.size()}));
                }
                entry += 3 + nameLength;
            }
            return result(Status::none);
        }
        at += length;
    }
    return result(Status::none);
}

bool isTokenCharacter(std::uint8_t c) {
    return c >= 'A' && c <= 'Z';
}

// An HTTP/1 request head: a method of capitals, then its Host header.
SniffedName sniffHttp(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    std::size_t method = 0;
    // Up to 16 capitals are read as the method. Input that is all capitals and shorter than 16
    // could still be a method, so it asks for more; 16 capitals with no space after are given up.
    while (method < text.size() && method < 16 && isTokenCharacter(std::uint8_t(text[method])))
        ++method;
    if (method == text.size())
        return result(method < 16 ? Status::more : Status::none);
    if (method == 0 || text[method] != ' ')
        return result(Status::none);
    const std::size_t headEnd = text.find("\r\n\r\n");
    // `head` keeps the CRLF that ends the last header line, so the loop finds that line's end.
    // With no blank line yet, all the text so far is searched.
    const std::string_view head = text.substr(0, headEnd == std::string_view::npos ? text.size() : headEnd + 2);
    // The search starts after the request line, so Host is looked for only from the second line
    // on.
    std::size_t line = head.find("\r\n");
    while (line != std::string_view::npos && line + 2 < head.size()) {
        const std::size_t start = line + 2;
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos)
            break;
        const std::string_view header = head.substr(start, end - start);
        if (header.size() > 5 && lowered(header.substr(0, 5)) == "host:") {
            std::string_view value = header.substr(5);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            if (!value.empty() && value.front() == '[') // an IPv6 literal: no name
                return result(Status::none);
            // A port is cut off from the last colon, so "example.com:8080" becomes "example.com".
            if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos)
                value = value.substr(0, colon);
            return value.empty() ? result(Status::none) : result(Status::found, lowered(value));
        }
        line = end;
    }
    // A complete head with no Host header, or 8192 bytes without the end of a head, is final;
    // anything less may still be missing the header.
    if (headEnd != std::string_view::npos || bytes.size() >= 8192)
        return result(Status::none);
    return result(Status::more);
}

} // namespace

SniffedName sniffName(std::span<const std::uint8_t> bytes) {
    // With no bytes yet, the input could still turn out to be either protocol.
    if (bytes.empty())
        return result(Status::more);
    // 0x16 is the TLS handshake content type.
    if (bytes[0] == 0x16)
        return sniffTls(bytes);
    return sniffHttp(bytes);
}

} // namespace brimlo::tun
