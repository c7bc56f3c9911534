#pragma once
// Notices when another program deletes the capture's tagged rules or routes (systemd-networkd
// removes foreign rules when it reconfigures a link), so the keeper can put them back. A netlink
// socket subscribed to the rule and route groups of both families; non-blocking, polled by the
// keeper beside its channel.

#include <memory>
#include <system_error>

struct mnl_socket;

namespace brimlo::tun {

class RoutingWatch {
public:
    static std::unique_ptr<RoutingWatch> open(std::error_code &error);
    ~RoutingWatch();
    RoutingWatch(const RoutingWatch &) = delete;
    RoutingWatch &operator=(const RoutingWatch &) = delete;

    int descriptor() const;
    // Reads every pending notification; true when one of them deleted a tagged rule or route,
    // or when notifications were lost (the kernel's queue overflowed) and one may have.
    bool drainTaggedDeletions();

private:
    explicit RoutingWatch(mnl_socket *socket) : socket_(socket) {}
    mnl_socket *socket_;
};

} // namespace brimlo::tun
