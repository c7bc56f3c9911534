#pragma once
// A blocking rtnetlink socket (libmnl) for the few set-up requests of TUN capture: every request
// is acknowledged, and a refusal comes back as the kernel's errno. Set-up runs once per start,
// outside the packet path, so blocking is fine here.

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <libmnl/libmnl.h>

namespace brimlo::tun {

// The family header of a received message, or null when the message is too short to hold one.
template <typename T>
const T *familyHeaderOf(const nlmsghdr &message) {
    return mnl_nlmsg_get_payload_len(&message) >= sizeof(T) ? static_cast<const T *>(mnl_nlmsg_get_payload(&message))
                                                             : nullptr;
}

// Calls `each` with every well-formed attribute after a family header of `headerSize` bytes.
template <typename Each>
void forEachAttribute(const nlmsghdr &message, std::size_t headerSize, Each &&each) {
    const auto *attribute = static_cast<const nlattr *>(mnl_nlmsg_get_payload_offset(&message, headerSize));
    const auto *end = static_cast<const char *>(mnl_nlmsg_get_payload_tail(&message));
    while (mnl_attr_ok(attribute, int(end - reinterpret_cast<const char *>(attribute)))) {
        each(*attribute);
        attribute = mnl_attr_next(attribute);
    }
}

// A message under construction: a header of `type` and `flags`, then a family header and
// attributes added through libmnl on header().
class NetlinkMessage {
public:
    NetlinkMessage(std::uint16_t type, std::uint16_t flags);
    // Moving keeps the buffer, so header() stays valid; a copy would not.
    NetlinkMessage(NetlinkMessage &&) = default;
    NetlinkMessage &operator=(NetlinkMessage &&) = default;
    NetlinkMessage(const NetlinkMessage &) = delete;
    NetlinkMessage &operator=(const NetlinkMessage &) = delete;
    nlmsghdr *header() { return header_; }
    // The family-specific header after the netlink header, zeroed.
    template <typename T>
    T *familyHeader() {
        return static_cast<T *>(extraHeader(sizeof(T)));
    }

private:
    void *extraHeader(std::size_t size);
    std::vector<std::uint8_t> buffer_;
    nlmsghdr *header_ = nullptr;
};

class NetlinkSocket {
public:
    // A NETLINK_ROUTE socket in the calling thread's network namespace.
    static std::unique_ptr<NetlinkSocket> open(std::error_code &error);
    ~NetlinkSocket();
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    // Sends a request (NLM_F_ACK is added) and waits for its acknowledgement.
    std::error_code request(NetlinkMessage &message);
    // Sends a get request (NLM_F_DUMP or a single object) and hands each reply message to `each`.
    std::error_code query(NetlinkMessage &message, const std::function<void(const nlmsghdr &)> &each);

private:
    explicit NetlinkSocket(mnl_socket *socket);
    std::error_code exchange(NetlinkMessage &message, const std::function<void(const nlmsghdr &)> *each);

    mnl_socket *socket_;
    unsigned portId_;
    std::uint32_t sequence_;
};

} // namespace brimlo::tun
