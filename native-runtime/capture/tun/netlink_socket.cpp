/*
 * Wraps a libmnl route socket. NetlinkMessage builds one request in its own buffer, and
 * NetlinkSocket sends it with a fresh sequence number. It then reads replies until an
 * acknowledgement, the end of a dump or a single reply arrives. Replies are checked against the
 * sequence and the port id, data messages go to the caller's callback, and failures come back as
 * std::error_code.
 */
#include "capture/tun/netlink_socket.h"

#include "capture/tun/last_error.h"

#include <libmnl/libmnl.h>

#include <cerrno>
#include <ctime>

namespace brimlo::tun {
namespace {

// Large enough for the biggest batch a dump sends at once (the kernel fills at most 32 KiB).
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

int onMessage(const nlmsghdr *message, void *data) {
    // This is null for request(), which wants only the acknowledgement, so data messages are then
    // dropped; returning MNL_CB_OK keeps mnl_cb_run walking the batch.
    const auto *each = static_cast<const std::function<void(const nlmsghdr &)> *>(data);
    if (each)
        (*each)(*message);
    return MNL_CB_OK;
}

} // namespace

NetlinkMessage::NetlinkMessage(std::uint16_t type, std::uint16_t flags) : buffer_(MNL_SOCKET_BUFFER_SIZE) {
    header_ = mnl_nlmsg_put_header(buffer_.data());
    header_->nlmsg_type = type;
    // NLM_F_REQUEST is always set, whatever flags the caller passes.
    header_->nlmsg_flags = std::uint16_t(NLM_F_REQUEST | flags);
}

void *NetlinkMessage::extraHeader(std::size_t size) {
    return mnl_nlmsg_put_extra_header(header_, size);
}

std::unique_ptr<NetlinkSocket> NetlinkSocket::open(std::error_code &error) {
    mnl_socket *socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!socket) {
        error = lastError();
        return nullptr;
    }
    if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        error = lastError();
        // A bind failure closes the socket here, since no NetlinkSocket owns it yet.
        mnl_socket_close(socket);
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<NetlinkSocket>(new NetlinkSocket(socket));
}

// mnl_cb_run checks each reply against the bound port id and the current sequence; the sequence
// starts from the clock.
NetlinkSocket::NetlinkSocket(mnl_socket *socket)
    : socket_(socket), portId_(mnl_socket_get_portid(socket)), sequence_(std::uint32_t(std::time(nullptr))) {}

NetlinkSocket::~NetlinkSocket() {
    mnl_socket_close(socket_);
}

std::error_code NetlinkSocket::request(NetlinkMessage &message) {
    message.header()->nlmsg_flags |= NLM_F_ACK;
    return exchange(message, nullptr);
}

std::error_code NetlinkSocket::query(NetlinkMessage &message, const std::function<void(const nlmsghdr &)> &each) {
    return exchange(message, &each);
}

std::error_code NetlinkSocket::exchange(NetlinkMessage &message, const std::function<void(const nlmsghdr &)> *each) {
    nlmsghdr *header = message.header();
    // Each exchange takes a new sequence number, so a late reply to an earlier exchange fails the
    // check in mnl_cb_run.
    header->nlmsg_seq = ++sequence_;
    if (mnl_socket_sendto(socket_, header, header->nlmsg_len) < 0)
        return lastError();
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket_, buffer.data(), buffer.size());
        if (received < 0)
            return lastError();
        // Errno-style refusals arrive as NLMSG_ERROR, which mnl_cb_run turns into -1 and errno.
        errno = 0;
        const int result = mnl_cb_run(buffer.data(), std::size_t(received), header->nlmsg_seq, portId_, onMessage,
                                      const_cast<std::function<void(const nlmsghdr &)> *>(each));
        if (result < 0)
            return lastError();
        if (result == MNL_CB_STOP)
            return {};
        // A single-object get ends after its one reply; a dump or an ack ends with STOP.
        if (!(header->nlmsg_flags & (NLM_F_ACK | NLM_F_DUMP)))
            return {};
    }
}

} // namespace brimlo::tun
