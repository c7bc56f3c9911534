// Request heads sent to the authorization site: every head is either refused or names a
// method and a non-empty code without a slash.

#include "service/authorization_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace brimlo::runtime_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray head(reinterpret_cast<const char *>(data), qsizetype(size));
    const ParsedAuthorizationRequest parsed = parseAuthorizationRequest(head, "127.0.0.1:43210");
    if (const auto *request = std::get_if<AuthorizationRequest>(&parsed)) {
        if (request->code.isEmpty() || request->code.contains(QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
