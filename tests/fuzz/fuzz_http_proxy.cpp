// The HTTP proxy's readers: a request head, its target (absolute URL or CONNECT authority),
// the headers it passes on, and the body framing of the bytes that follow.

#include "dataplane/proxies/http_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace brimlo::runtime_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // The head runs up to and including the first blank line; without one, the whole input is the
    // head and rest is empty. For "GET / HTTP/1.1\r\n\r\nab", the head is 18 bytes and rest is
    // "ab".
    const std::size_t headEnd = input.find("\r\n\r\n");
    const std::string_view head = headEnd == std::string_view::npos ? input : input.substr(0, headEnd + 4);
    const std::string_view rest = headEnd == std::string_view::npos ? std::string_view() : input.substr(headEnd + 4);
    if (head.size() > http::kMaxHeadBytes)
        return 0;
    if (const auto request = http::parseRequestHead(head)) {
        // The target parser is chosen by method. Its result is discarded, so only a crash or a
        // sanitizer report counts.
        if (request->method == "CONNECT")
            http::parseAuthority(request->target);
        else
            http::parseAbsoluteHttpUrl(request->target);
        http::RequestHead forwarded = *request;
        forwarded.headers = http::endToEndHeaders(request->headers);
        // A head with only its end-to-end headers must parse again after serialization.
        if (!http::parseRequestHead(http::serializeRequest(forwarded)))
            std::abort();
        if (auto framer = http::BodyFramer::forRequest(request->headers)) {
            const std::size_t taken = framer->consume(rest.data(), rest.size());
            // The framer may not claim more bytes than it was given.
            if (taken > rest.size())
                std::abort();
        }
    }
    if (const auto response = http::parseResponseHead(head)) {
        if (auto framer = http::BodyFramer::forResponse(response->headers, response->status, false))
            framer->consume(rest.data(), rest.size());
    }
    return 0;
}
