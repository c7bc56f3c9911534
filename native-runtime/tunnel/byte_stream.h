#pragma once
// The tunnel's streams are the data plane's streams.

#include "dataplane/relay/byte_stream.h"

namespace brimlo::tunnel {
using runtime_service::ByteStream;
using runtime_service::TcpByteStream;
} // namespace brimlo::tunnel
