#include "capture/tun/capture_setup.h"

#include "capture/tun/capture_routing.h"
#include "capture/tun/netlink_socket.h"

#include <asio/io_context.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brimlo::tun {
namespace {

// Replies from the original destinations arrive on the tun while this machine's routes point
// elsewhere: a strict reverse-path check would drop them. Loose (2) only asks for any route.
// The setting lives on the device and goes with it.
std::error_code loosenReversePathFilter(const std::string &device) {
    const std::string path = "/proc/sys/net/ipv4/conf/" + device + "/rp_filter";
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0)
        return {errno, std::system_category()};
    const bool written = ::write(file, "2", 1) == 1;
    const int writeError = errno;
    ::close(file);
    return written ? std::error_code() : std::error_code(writeError, std::system_category());
}

} // namespace

CaptureDevice setUpCapture(const TunSettings &settings, RoutingPlan plan, std::error_code &error) {
    asio::io_context io;
    const std::unique_ptr<TunDevice> device = TunDevice::open(io.get_executor(), settings, error);
    if (!device)
        return {};
    if ((error = loosenReversePathFilter(device->name())))
        return {};
    const std::unique_ptr<NetlinkSocket> netlink = NetlinkSocket::open(error);
    if (!netlink)
        return {};
    plan.tunIndex = device->index();
    if ((error = installCaptureRouting(*netlink, plan)))
        return {};
    return {device->stream().release(), device->name(), device->index()};
}

std::error_code tearDownCapture() {
    std::error_code error;
    const std::unique_ptr<NetlinkSocket> netlink = NetlinkSocket::open(error);
    return netlink ? removeCaptureRouting(*netlink) : error;
}

} // namespace brimlo::tun
