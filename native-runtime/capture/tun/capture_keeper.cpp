#include "capture/tun/capture_keeper.h"

#include "capture/tun/capture_routing.h"
#include "capture/tun/capture_setup.h"
#include "capture/tun/keeper_wire.h"
#include "capture/tun/last_error.h"
#include "capture/tun/netlink_socket.h"
#include "capture/tun/resolved_link.h"
#include "capture/tun/routing_guard.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

namespace brimlo::tun {
namespace {

constexpr timeval kReplyTimeout{15, 0};

volatile pid_t servicePid = 0;

extern "C" void forwardTermination(int) {
    if (servicePid > 0)
        ::kill(servicePid, SIGTERM); // async-signal-safe
}

// Loopback only, so the connect ends at once (bounded all the same).
int connectToClient(std::uint16_t port, std::int64_t pid, ListenerCheck listenerCheck, std::error_code &error) {
    if (!listenerCheck || pid <= 0 || port == 0) {
        error = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) {
        error = lastError();
        return -1;
    }
    const timeval bound{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        error = lastError();
        ::close(connection);
        return -1;
    }
    // Checked once connected: the listener that accepted is the one that hears the token.
    if (!listenerCheck(port, pid)) {
        error = std::make_error_code(std::errc::permission_denied);
        ::close(connection);
        return -1;
    }
    const timeval none{0, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
    return connection;
}

// The channel is read when it has a request; meanwhile the guard keeps the routing in place.
enum class Wait { request, closed, again };

Wait awaitRequest(int channel, RoutingGuard &guard) {
    std::array<pollfd, 2> watched{pollfd{channel, POLLIN, 0}, pollfd{guard.descriptor(), POLLIN, 0}};
    const int ready = ::poll(watched.data(), watched.size(), guard.pollTimeout());
    if (ready < 0)
        return errno == EINTR ? Wait::again : Wait::closed;
    guard.serve(watched[1].revents != 0); // an error too: lost notifications
    if (watched[0].revents & POLLIN)
        return Wait::request;
    return watched[0].revents & (POLLHUP | POLLERR | POLLNVAL) ? Wait::closed : Wait::again;
}

// The same device with another plan (the direct ranges changed).
std::error_code updateRouting(std::optional<RoutingPlan> &active, RoutingPlan plan, RoutingGuard &guard) {
    if (!active)
        return std::make_error_code(std::errc::not_connected);
    plan.tunIndex = active->tunIndex;
    std::error_code error;
    const std::unique_ptr<NetlinkSocket> netlink = NetlinkSocket::open(error);
    if (netlink)
        error = syncCaptureRouting(*netlink, plan);
    if (error)
        return error;
    active = plan;
    return guard.watch(plan);
}

// resolved's settings for the link go before the routing, while the device still exists.
std::error_code tearDown() {
    revertResolvedLinks(kTunNamePrefix);
    return tearDownCapture();
}

// The capture answers DNS on the tun's peer address, whatever the route carries.
void tellResolved(unsigned index) {
    const TunSettings settings;
    (void)configureResolvedLink(index, {asio::ip::address_v4(settings.ipv4.to_uint() + 1)});
}

} // namespace

void serveCapture(int channel, ListenerCheck listenerCheck) {
    // Whatever a killed runtime left before this start.
    tearDown();
    RoutingGuard guard;
    std::optional<RoutingPlan> active; // while the service holds a device
    for (;;) {
        const Wait wait = awaitRequest(channel, guard);
        if (wait == Wait::again)
            continue;
        if (wait == Wait::closed)
            break;
        KeeperRequestMessage message;
        const ssize_t size = ::recv(channel, &message, sizeof(message), 0);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        if (size != sizeof(message)) {
            sendReply(channel, std::make_error_code(std::errc::invalid_argument), -1);
            continue;
        }
        if (message.request == KeeperRequest::release) {
            guard.stop(); // its own deletions are not to be undone
            active.reset();
            sendReply(channel, tearDown(), -1);
            continue;
        }
        if (message.request == KeeperRequest::control) {
            std::error_code error;
            const int connection = connectToClient(message.port, message.pid, listenerCheck, error);
            sendReply(channel, error, connection);
            if (connection >= 0)
                ::close(connection);
            continue;
        }
        RoutingPlan plan;
        if ((message.request != KeeperRequest::capture && message.request != KeeperRequest::update) || !decodePlan(message, plan)) {
            sendReply(channel, std::make_error_code(std::errc::invalid_argument), -1);
            continue;
        }
        if (message.request == KeeperRequest::update) {
            sendReply(channel, updateRouting(active, plan, guard), -1);
            continue;
        }
        // Watching from before the set-up, so no deletion right after it goes unnoticed.
        std::error_code error = guard.watch(plan);
        const CaptureDevice device = error ? CaptureDevice{} : setUpCapture(TunSettings{}, plan, error);
        if (device.descriptor >= 0) {
            plan.tunIndex = device.index;
            active = plan;
            (void)guard.watch(plan);
        } else {
            guard.stop();
        }
        sendReply(channel, error, device.descriptor);
        // The device lives as long as the other side holds it, not longer.
        if (device.descriptor >= 0) {
            ::close(device.descriptor);
            tellResolved(device.index); // once the engine can start reading
        }
    }
    guard.stop();
    tearDown();
}

int splitPrivileges(const UnprivilegedUser &user, std::error_code &error, ListenerCheck listenerCheck) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        error = lastError();
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = lastError();
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    if (child > 0) {
        ::close(ends[1]);
        // The service ends through its own handlers; a signal meant for the keeper (its
        // launcher died, an administrator's kill) goes to the service, and the keeper waits.
        servicePid = child;
        struct sigaction forward {};
        forward.sa_handler = forwardTermination;
        sigemptyset(&forward.sa_mask);
        forward.sa_flags = SA_RESTART;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &forward, nullptr);
        // The protocol streams belong to the service: whoever reads them sees their end when it ends.
        if (const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC); nothing >= 0) {
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(nothing, STDOUT_FILENO);
            ::close(nothing);
        }
        serveCapture(ends[0], listenerCheck);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    ::close(ends[0]);
    const pid_t keeper = ::getppid();
    ::setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &kReplyTimeout, sizeof(kReplyTimeout));
    if ((error = dropPrivileges(user))) {
        ::close(ends[1]);
        return -1;
    }
    // Without its keeper nobody could put the network back: end with it. Armed after the change
    // of user, which clears it, and checked after arming, in case the keeper is already gone.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != keeper) {
        error = std::make_error_code(std::errc::no_such_process);
        ::close(ends[1]);
        return -1;
    }
    return ends[1];
}

int requestCapture(int channel, const RoutingPlan &plan, std::error_code &error) {
    KeeperRequestMessage message;
    if (!encodePlan(KeeperRequest::capture, plan, message, error))
        return -1;
    int descriptor = -1;
    if ((error = sendRequest(channel, message)) || (error = awaitReply(channel, descriptor)))
        return -1;
    return descriptor;
}

std::error_code requestRoutingUpdate(int channel, const RoutingPlan &plan) {
    KeeperRequestMessage message;
    std::error_code error;
    if (!encodePlan(KeeperRequest::update, plan, message, error))
        return error;
    int descriptor = -1;
    if ((error = sendRequest(channel, message)))
        return error;
    error = awaitReply(channel, descriptor);
    if (descriptor >= 0)
        ::close(descriptor);
    return error;
}

std::error_code requestRelease(int channel) {
    KeeperRequestMessage message;
    message.request = KeeperRequest::release;
    int descriptor = -1;
    if (std::error_code error = sendRequest(channel, message))
        return error;
    return awaitReply(channel, descriptor);
}

} // namespace brimlo::tun

namespace brimlo::tun {

int requestControlConnection(int channel, std::uint16_t port, std::int64_t pid, std::error_code &error) {
    KeeperRequestMessage message;
    message.request = KeeperRequest::control;
    message.port = port;
    message.pid = pid;
    int descriptor = -1;
    if ((error = sendRequest(channel, message)) || (error = awaitReply(channel, descriptor)))
        return -1;
    return descriptor;
}

} // namespace brimlo::tun
