#pragma once
// Opening a stream through an outbound from a coroutine.

#include "dataplane/routing/outbound.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <system_error>

namespace brimlo::runtime_service {

struct OpenedStream {
    std::error_code error;
    std::unique_ptr<ByteStream> stream; // none on error
};

// Resumes on the caller's executor, never from inside open() itself.
asio::awaitable<OpenedStream> openStream(Outbound &outbound, OpenRequest request);

} // namespace brimlo::runtime_service
