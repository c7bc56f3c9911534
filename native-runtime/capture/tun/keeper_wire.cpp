/*
 * Packs routing plans into fixed-size request structs, checks them again when they are read, and
 * carries one errno-valued reply across a socket, optionally with a file descriptor attached. The
 * service side uses encodePlan, sendRequest and awaitReply; the keeper side uses decodePlan and
 * sendReply. Requests and replies go out as raw struct bytes, so both ends must be built with the
 * same layout.
 */
#include "capture/tun/keeper_wire.h"

#include "capture/tun/last_error.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brimlo::tun {

namespace {

struct ReplyMessage {
    // Zero means success; awaitReply turns any other value into a system-category error.
    std::int32_t error = 0; // an errno value
};

} // namespace

bool encodePlan(KeeperRequest request, const RoutingPlan &plan, KeeperRequestMessage &message, std::error_code &error) {
    if (plan.directRanges.size() > kMaxKeptDirectRanges) {
        error = std::make_error_code(std::errc::argument_list_too_long);
        return false;
    }
    message.request = request;
    message.mark = plan.outboundMark;
    message.ipv6 = plan.ipv6 ? 1 : 0;
    // decodePlan reads only the first rangeCount entries of `ranges`.
    message.rangeCount = std::uint16_t(plan.directRanges.size());
    for (std::size_t index = 0; index < plan.directRanges.size(); ++index) {
        const IpPrefix &prefix = plan.directRanges[index];
        WirePrefix &wire = message.ranges[index];
        wire.v6 = prefix.address.is_v6() ? 1 : 0;
        wire.length = prefix.length;
        if (wire.v6) {
            wire.address = prefix.address.to_v6().to_bytes();
        } else {
            const auto bytes = prefix.address.to_v4().to_bytes();
            // An IPv4 address fills the first four bytes only; the remaining twelve keep whatever
            // the message already held.
            std::copy(bytes.begin(), bytes.end(), wire.address.begin());
        }
    }
    return true;
}

bool decodePlan(const KeeperRequestMessage &message, RoutingPlan &plan) {
    // A zero mark, an ipv6 flag other than 0 or 1, or too many ranges is refused before anything
    // is copied into the plan.
    if (message.rangeCount > kMaxKeptDirectRanges || message.mark == 0 || message.ipv6 > 1)
        return false;
    plan.outboundMark = message.mark;
    plan.ipv6 = message.ipv6 == 1;
    for (std::size_t index = 0; index < message.rangeCount; ++index) {
        const WirePrefix &wire = message.ranges[index];
        if (wire.v6 > 1 || wire.length > (wire.v6 ? 128 : 32))
            return false;
        asio::ip::address address;
        if (wire.v6) {
            address = asio::ip::address_v6(wire.address);
        } else {
            asio::ip::address_v4::bytes_type bytes;
            std::copy_n(wire.address.begin(), 4, bytes.begin());
            address = asio::ip::address_v4(bytes);
        }
        IpPrefix prefix;
        // Host bits must be clear, as the routing tables want them.
        if (!parsePrefix(address.to_string() + "/" + std::to_string(wire.length), prefix))
            return false;
        plan.directRanges.push_back(prefix);
    }
    return true;
}

void sendReply(int channel, std::error_code error, int descriptor) {
    ReplyMessage message{error ? std::int32_t(error.value()) : 0};
    iovec part{&message, sizeof(message)};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // The control buffer is sized by CMSG_SPACE for exactly one descriptor. It is attached only
    // when descriptor is non-negative; otherwise the reply carries no control data.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    if (descriptor >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
        cmsghdr *rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &descriptor, sizeof(int));
    }
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE. The send result is
    // not passed back to the caller.
    [[maybe_unused]] const ssize_t sent = ::sendmsg(channel, &header, MSG_NOSIGNAL);
}

std::error_code awaitReply(int channel, int &descriptor) {
    descriptor = -1;
    ReplyMessage message;
    iovec part{&message, sizeof(message)};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    // MSG_CMSG_CLOEXEC marks a received descriptor close-on-exec at once, so a child started
    // meanwhile does not inherit it.
    const ssize_t size = ::recvmsg(channel, &header, MSG_CMSG_CLOEXEC);
    if (size < 0)
        return lastError();
    // Every SCM_RIGHTS header is scanned; if more than one arrives, the last descriptor read is
    // the one kept.
    for (cmsghdr *rights = CMSG_FIRSTHDR(&header); rights; rights = CMSG_NXTHDR(&header, rights)) {
        if (rights->cmsg_level == SOL_SOCKET && rights->cmsg_type == SCM_RIGHTS)
            std::memcpy(&descriptor, CMSG_DATA(rights), sizeof(int));
    }
    // A reply of the wrong size is a protocol error; for example, a closed peer makes recvmsg
    // return 0. On any failure a received descriptor is closed, so the caller never owns one.
    if (size != sizeof(message) || message.error != 0) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
        return size != sizeof(message) ? std::make_error_code(std::errc::protocol_error)
                                       : std::error_code(message.error, std::system_category());
    }
    return {};
}

std::error_code sendRequest(int channel, const KeeperRequestMessage &message) {
    // A short send leaves errno unchanged, and lastError falls back to EIO when errno is zero, so
    // it is never reported as success.
    return ::send(channel, &message, sizeof(message), MSG_NOSIGNAL) == ssize_t(sizeof(message)) ? std::error_code()
                                                                                                : lastError();
}

} // namespace brimlo::tun
