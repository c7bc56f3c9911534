/*
 * Creates a tun interface through /dev/net/tun, lets the kernel number its name, looks up its
 * index and configures it over netlink before handing it out as a TunDevice. Configuration adds
 * the addresses, brings the link up with the MTU, and waits until the kernel reports every address
 * as local. It then reads the interface back and requires that its state matches. Any failure
 * after the descriptor is wrapped in the stream closes it, which removes the interface.
 */
#include "capture/tun/tun_device.h"

#include "capture/tun/interface_setup.h"
#include "capture/tun/last_error.h"
#include "capture/tun/netlink_socket.h"
#include "capture/tun/tun_error.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>

namespace brimlo::tun {
namespace {

// Set-up runs once per start, outside the packet path; the kernel is usually done within a
// millisecond, the bound only keeps a broken kernel from hanging the start.
constexpr int kAddressReadyPolls = 400;
// 400 polls of 5 ms bound the wait to about two seconds.
constexpr std::chrono::milliseconds kAddressReadyInterval{5};

// The descriptor of a new tun interface, and its name as the kernel chose it.
int createInterface(std::string &name, std::error_code &error) {
    const int descriptor = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        error = lastError();
        return -1;
    }
    ifreq request{};
    // IFF_NO_PI leaves out the packet-information prefix, so each read or write is one bare IP
    // packet.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // The "%d" lets the kernel take the first free number; copying at most IFNAMSIZ - 1 bytes into
    // the zeroed request keeps the name terminated.
    std::strncpy(request.ifr_name, (std::string(kTunNamePrefix) + "%d").c_str(), IFNAMSIZ - 1);
    if (::ioctl(descriptor, TUNSETIFF, &request) < 0) {
        error = lastError();
        ::close(descriptor);
        return -1;
    }
    name.assign(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
    return descriptor;
}

bool hasAddress(const InterfaceState &state, const InterfaceAddress &wanted) {
    return std::find(state.addresses.begin(), state.addresses.end(), wanted) != state.addresses.end();
}

std::error_code awaitLocalAddresses(NetlinkSocket &netlink, const std::vector<InterfaceAddress> &addresses) {
    // A round succeeds only when every address is local in that same round; a netlink error ends
    // the wait at once.
    for (int poll = 0; poll < kAddressReadyPolls; ++poll) {
        bool allLocal = true;
        for (const InterfaceAddress &address : addresses) {
            bool local = false;
            if (const std::error_code error = isLocalAddress(netlink, address.address, local))
                return error;
            allLocal = allLocal && local;
        }
        if (allLocal)
            return {};
        std::this_thread::sleep_for(kAddressReadyInterval);
    }
    return make_error_code(TunErrc::notConfirmed);
}

std::error_code configure(unsigned index, const TunSettings &settings) {
    std::error_code error;
    const std::unique_ptr<NetlinkSocket> netlink = NetlinkSocket::open(error);
    if (!netlink)
        return error;
    // IPv4 is always configured, and IPv6 only when the settings carry an address.
    std::vector<InterfaceAddress> wanted{{settings.ipv4, settings.ipv4Prefix}};
    if (settings.ipv6)
        wanted.push_back({*settings.ipv6, settings.ipv6Prefix});
    for (const InterfaceAddress &address : wanted)
        if ((error = addInterfaceAddress(*netlink, index, address)))
            return error;
    if ((error = setInterfaceUp(*netlink, index, settings.mtu, !settings.ipv6)))
        return error;
    if ((error = awaitLocalAddresses(*netlink, wanted)))
        return error;

    InterfaceState state;
    if ((error = readInterface(*netlink, index, state)))
        return error;
    // Being local is not enough: the read-back must show the link up, the requested MTU, and each
    // wanted address with its prefix.
    const bool confirmed = state.up && state.mtu == settings.mtu &&
                           std::all_of(wanted.begin(), wanted.end(),
                                       [&](const InterfaceAddress &address) { return hasAddress(state, address); });
    return confirmed ? std::error_code() : make_error_code(TunErrc::notConfirmed);
}

} // namespace

std::unique_ptr<TunDevice> TunDevice::open(const asio::any_io_executor &executor, const TunSettings &settings,
                                           std::error_code &error) {
    error.clear();
    std::string name;
    const int descriptor = createInterface(name, error);
    if (descriptor < 0)
        return nullptr;
    // From here the stream owns the descriptor: any failure closes it and the interface goes.
    asio::posix::stream_descriptor stream(executor, descriptor);
    // if_nametoindex gives 0 on failure; returning here destroys the stream, which closes the
    // descriptor.
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) {
        error = lastError();
        return nullptr;
    }
    if ((error = configure(index, settings)))
        return nullptr;
    return std::unique_ptr<TunDevice>(new TunDevice(std::move(stream), std::move(name), index, settings));
}

TunDevice::TunDevice(asio::posix::stream_descriptor stream, std::string name, unsigned index,
                     const TunSettings &settings)
    : stream_(std::move(stream)), name_(std::move(name)), index_(index), settings_(settings) {}

} // namespace brimlo::tun
