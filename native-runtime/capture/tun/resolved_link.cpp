/*
 * Points systemd-resolved at the capture's DNS server for the tun link, over the system bus with
 * sd-bus. resolvedBus opens the bus and checks that resolved owns its name. callManager sends one
 * Manager method, retrying while resolved does not yet know the link. configureResolvedLink chains
 * three such calls and stops at the first failure. revertResolvedLinks finds links by name prefix
 * and sends RevertLink for each. Buses, messages and bus errors are held by RAII wrappers, so
 * every early return releases them.
 */
#include "capture/tun/resolved_link.h"

#include <systemd/sd-bus.h>

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace brimlo::tun {
namespace {

constexpr char kPath[] = "/org/freedesktop/resolve1";
constexpr char kManager[] = "org.freedesktop.resolve1.Manager";
constexpr char kNoSuchLink[] = "org.freedesktop.resolve1.NoSuchLink";
// Three seconds for each method call, in microseconds as sd-bus takes it.
constexpr std::uint64_t kCallTimeoutUs = 3'000'000;
// resolved learns of a new link from rtnetlink a moment after it appears.
constexpr int kLinkAttempts = 40;
// At most 40 tries with 39 pauses of 50 ms between them: about 2 s for resolved to see the link.
constexpr auto kLinkPause = std::chrono::milliseconds(50);

struct BusDeleter {
    // Flushes queued messages before closing and dropping the reference.
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message *message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Owns an sd_bus_error for one call.
struct CallError {
    // Owned, so the name and message sd-bus fills in on failure are freed on every return path.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    CallError() = default;
    CallError(const CallError &) = delete;
    CallError &operator=(const CallError &) = delete;
    ~CallError() { sd_bus_error_free(&error); }
};

// The system bus when resolved owns its name there; null otherwise (nothing said).
Bus resolvedBus() {
    sd_bus *raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
        return nullptr;
    Bus bus(raw);
    // Applies to every call made on this bus, including the retries in callManager.
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUs);
    CallError error;
    sd_bus_message *reply = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error.error, &reply, "s", kResolvedName) < 0)
        return nullptr;
    // Takes ownership of the reply so it is released on every return below.
    const Message owned(reply);
    int has = 0;
    if (sd_bus_message_read(reply, "b", &has) < 0 || !has)
        return nullptr;
    return bus;
}

// One call on the manager whose arguments `fill` appends; retried while resolved does not know
// the link yet. Gives a negative errno-style value on failure, the error's name in `failure`.
template <typename Fill>
int callManager(sd_bus *bus, const char *method, Fill fill, std::string &failure) {
    // Each try builds a new method-call message, and `fill` runs again for it.
    for (int attempt = 0;; ++attempt) {
        sd_bus_message *raw = nullptr;
        int result = sd_bus_message_new_method_call(bus, &raw, kResolvedName, kPath, kManager, method);
        if (result < 0)
            return result;
        const Message call(raw);
        if ((result = fill(raw)) < 0)
            return result;
        CallError error;
        sd_bus_message *reply = nullptr;
        result = sd_bus_call(bus, raw, 0, &error.error, &reply);
        sd_bus_message_unref(reply);
        if (result >= 0)
            return result;
        // The bus error's name when resolved answered with one; otherwise the errno text, e.g. for
        // a timeout.
        failure = error.error.name ? error.error.name : std::strerror(-result);
        // Only NoSuchLink is retried, since it means resolved has not seen the link yet. Any other
        // error, or the last try, returns at once.
        if (!sd_bus_error_has_name(&error.error, kNoSuchLink) || attempt + 1 >= kLinkAttempts)
            return result;
        std::this_thread::sleep_for(kLinkPause);
    }
}

// Appends the SetLinkDNS arguments as `i a(iay)`: the link index, then each server's address
// family and its raw 4 or 16 address bytes.
int appendServers(sd_bus_message *message, int index, const std::vector<asio::ip::address> &servers) {
    int result = sd_bus_message_append(message, "i", index);
    if (result >= 0)
        result = sd_bus_message_open_container(message, 'a', "(iay)");
    for (const asio::ip::address &server : servers) {
        if (result < 0)
            break;
        result = sd_bus_message_open_container(message, 'r', "iay");
        if (result < 0)
            break;
        if (server.is_v4()) {
            const auto bytes = server.to_v4().to_bytes();
            result = sd_bus_message_append(message, "i", AF_INET);
            if (result >= 0)
                result = sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size());
        } else {
            const auto bytes = server.to_v6().to_bytes();
            result = sd_bus_message_append(message, "i", AF_INET6);
            if (result >= 0)
                result = sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size());
        }
        if (result >= 0)
            result = sd_bus_message_close_container(message);
    }
    // Closes the outer array only if every entry went in; otherwise the first negative result is
    // returned.
    return result < 0 ? result : sd_bus_message_close_container(message);
}

} // namespace

ResolvedOutcome configureResolvedLink(unsigned index, const std::vector<asio::ip::address> &servers) {
    const Bus bus = resolvedBus();
    if (!bus)
        return ResolvedOutcome::absent;
    const int link = int(index);
    std::string failure;
    const char *step = "SetLinkDNS";
    // `step` always names the call in flight, so the stderr line below says which of the three
    // failed.
    int result = callManager(bus.get(), step, [&](sd_bus_message *m) { return appendServers(m, link, servers); }, failure);
    if (result >= 0) {
        step = "SetLinkDomains";
        // The root domain, routing only: what resolvectl writes as "~.".
        result = callManager(bus.get(), step, [&](sd_bus_message *m) { return sd_bus_message_append(m, "ia(sb)", link, 1, ".", 1); },
                             failure);
    }
    if (result >= 0) {
        step = "SetLinkDefaultRoute";
        result = callManager(bus.get(), step, [&](sd_bus_message *m) { return sd_bus_message_append(m, "ib", link, 1); }, failure);
    }
    // Configured only when all three calls succeeded; a failure in one skips the ones after it.
    if (result >= 0)
        return ResolvedOutcome::configured;
    std::fprintf(stderr, "brimlo-runtime: systemd-resolved refused %s for the tun link: %s\n", step, failure.c_str());
    return ResolvedOutcome::failed;
}

void revertResolvedLinks(const std::string &prefix) {
    std::vector<int> links;
    // The kernel's list ends at the entry whose index is 0. An empty prefix matches every link.
    if (struct if_nameindex *names = ::if_nameindex()) {
        for (const struct if_nameindex *entry = names; entry->if_index != 0; ++entry) {
            if (std::strncmp(entry->if_name, prefix.c_str(), prefix.size()) == 0)
                links.push_back(int(entry->if_index));
        }
        ::if_freenameindex(names);
    }
    if (links.empty())
        return;
    const Bus bus = resolvedBus();
    if (!bus)
        return;
    for (const int link : links) {
        CallError error;
        sd_bus_message *reply = nullptr;
        // NoSuchLink means resolved has nothing for that link, so it is not reported.
        if (sd_bus_call_method(bus.get(), kResolvedName, kPath, kManager, "RevertLink", &error.error, &reply, "i", link) < 0
            && !sd_bus_error_has_name(&error.error, kNoSuchLink))
            std::fprintf(stderr, "brimlo-runtime: systemd-resolved did not revert link %d: %s\n", link,
                         error.error.name ? error.error.name : "no answer");
        sd_bus_message_unref(reply);
    }
}

} // namespace brimlo::tun
