#pragma once
// How a captured TCP connection is decided and carried, as the proxies would carry it: by the
// name the program asked for when one is known (the DNS memory, or else the TLS SNI or HTTP Host
// of its first bytes, read for a short while), by its address otherwise. A connection routed by
// name reaches the node with the name, not the address; a direct one goes to the address the
// program chose. Port 53 is the capture's own DNS. I/O thread only.

#include "capture/tun/dns_service.h"
#include "capture/tun/nat_table.h"
#include "dataplane/proxies/proxy_context.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

namespace brimlo::tun {

// How long a connection that has not spoken yet may keep its decision waiting.
inline constexpr auto kSniffWait = std::chrono::milliseconds(300);

// Closes with a zero linger, which sends a reset instead of a FIN: the client sees a refusal,
// not an empty answer.
void resetAndClose(asio::ip::tcp::socket &socket);

// `dns`: none decides by address alone.
void carryCaptured(runtime_service::ProxyContext &context, std::shared_ptr<DnsService> dns,
                   asio::ip::tcp::socket socket, const Flow &flow, runtime_service::ClientSlot slot);

} // namespace brimlo::tun
