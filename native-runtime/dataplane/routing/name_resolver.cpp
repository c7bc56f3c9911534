/*
 * Resolves host names with c-ares, driven entirely by Asio on one home executor. resolve hands
 * each request to that executor, where start either answers this machine's own names from the
 * hosts file or its interfaces, or arms a per-lookup deadline and starts an ares_getaddrinfo
 * query. c-ares reports the sockets it wants watched through socketState, which wraps each in a
 * Watch whose one-shot async waits call process; process feeds ares_process_fd, then re-arms the
 * waits and the retry timer. Every ending (answer, deadline, cancel) meets in finish, which
 * removes the lookup by id and posts its handler once.
 */
#include "dataplane/routing/name_resolver.h"

#include "dataplane/routing/outbound.h"
#include "dataplane/routing/target.h"

#include <ares.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace brimlo::runtime_service {

namespace {

// A linear scan keeps the first occurrence in its place, so repeated addresses (interfaces sharing
// one, repeated records) drop out without reordering.
void addUnique(Addresses &addresses, const asio::ip::address &address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
        addresses.push_back(address);
}

// IPv4 first: a datagram goes to the first address, and IPv4 reaches further today.
Addresses ordered(Addresses addresses) {
    // stable_partition keeps the order within each family: [v6a, v4b, v6c, v4d] becomes [v4b, v4d,
    // v6a, v6c].
    std::stable_partition(addresses.begin(), addresses.end(), [](const asio::ip::address &a) { return a.is_v4(); });
    return addresses;
}

// Callers filter to AF_INET and AF_INET6 first: any other family would be read here as a
// sockaddr_in6.
asio::ip::address fromSockaddr(const sockaddr *address) {
    if (address->sa_family == AF_INET) {
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, bytes.size());
        return asio::ip::address_v4(bytes);
    }
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, bytes.size());
    return asio::ip::address_v6(bytes);
}

// What the system's own resolver answers for its host name when the hosts file does not list
// it: the addresses of its interfaces, loopback when it has none.
Addresses interfaceAddresses() {
    Addresses found;
    ifaddrs *list = nullptr;
    // When getifaddrs fails the list stays empty and the loopback fallback below applies.
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr || (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6))
                continue;
            const asio::ip::address address = fromSockaddr(entry->ifa_addr);
            // Loopback and IPv6 link-local addresses are left out, so a machine that has only
            // those falls to the loopback pair below.
            if (address.is_loopback() || (address.is_v6() && address.to_v6().is_link_local()))
                continue;
            addUnique(found, address);
        }
        ::freeifaddrs(list);
    }
    if (found.empty())
        found = {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
    return found;
}

// Folds ASCII case and strips every trailing dot: "Example.COM." and "host.." become "example.com"
// and "host", so spellings compare equal in isThisMachineName and the hosts-file lookup.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

void initLibrary() {
    static std::once_flag once;
    // call_once runs the library initialisation once per process, however many resolvers are built
    // and on whatever threads.
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// Owns one c-ares channel. Its lookups, watches and timer are touched only from handlers running
// on m_home, which resolve and cancelAll reach through dispatch. It must be owned by a shared_ptr,
// since resolve calls shared_from_this.
class CaresResolver final : public NameResolver, public std::enable_shared_from_this<CaresResolver> {
public:
    CaresResolver(const asio::any_io_executor &home, ResolverOptions options)
        : m_home(home), m_options(std::move(options)), m_timer(home) {
        initLibrary();
        ares_options settings{};
        // With the socket-state callback, the Asio loop rather than c-ares waits on the sockets;
        // TIMEOUTMS, TRIES and LOOKUPS take the values set below.
        int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
        settings.sock_state_cb = &CaresResolver::socketState;
        // socketState and socketOpened cast this raw pointer back; the destructor destroys the
        // channel before the object goes away.
        settings.sock_state_cb_data = this;
        // Three tries with c-ares's doubling fit in the lookup's time-out; the lookup's own
        // deadline ends it anyway.
        settings.timeout = int(std::max<std::int64_t>(100, m_options.timeout.count() / 7));
        // With the default 5 s time-out each first try gets 5000 / 7 = 714 ms, and doubling gives
        // 714 + 1428 + 2856 = 4998 ms for three tries, hence 7 = 1 + 2 + 4. A 500 ms time-out
        // gives 71, raised to the 100 ms floor.
        settings.tries = 3;
        char lookups[] = "fb"; // the hosts file, then DNS
        settings.lookups = lookups;
        // On failure the channel stays null and every later start answers NameNotFound at once.
        if (ares_init_options(&m_channel, &settings, mask) != ARES_SUCCESS) {
            m_channel = nullptr;
            return;
        }
        // The configure hook runs before connect(); the create hook only after it, when the
        // route and source address were already chosen without the mark.
        ares_set_socket_configure_callback(m_channel, &CaresResolver::socketOpened, this);
        // Given servers replace those of resolv.conf; the hosts file is still read first.
        if (!m_options.servers.empty())
            useServers();
    }

    ~CaresResolver() override {
        // Set first so socketState stops creating watches and answered ignores the callbacks
        // ares_destroy triggers. Lookups still pending are dropped here without their handlers
        // being called.
        m_closing = true;
        m_lookups.clear();
        if (m_channel)
            ares_destroy(m_channel); // closes its sockets, reporting each through socketState
        // Watches left after ares_destroy are released so their stream_descriptors do not close
        // descriptors c-ares owns.
        for (auto &[descriptor, watch] : m_watches)
            release(*watch);
    }

    Cancel resolve(const asio::any_io_executor &executor, const std::string &name, Handler handler) override {
        // The id comes from an atomic counter because resolve may run on any thread; everything
        // else waits for m_home.
        const std::uint64_t id = m_nextId++;
        // dispatch runs start inline when already on m_home, otherwise queues it there; the
        // captured shared_ptr keeps the resolver alive until start runs.
        asio::dispatch(m_home, [self = shared_from_this(), id, executor, name, handler = std::move(handler)]() mutable {
            self->start(id, executor, name, std::move(handler));
        });
        // The cancel holds only a weak pointer, so it never keeps the resolver alive; finish
        // ignores an id it no longer knows, so a late cancel does nothing.
        return [weak = weak_from_this(), id] {
            if (const auto self = weak.lock())
                asio::dispatch(self->m_home, [self, id] {
                    self->finish(id, asio::error::operation_aborted, {});
                });
        };
    }

    void cancelAll() override {
        asio::dispatch(m_home, [self = shared_from_this()] {
            // finish erases each lookup it ends, so begin() yields a new entry every round until
            // the map is empty.
            while (!self->m_lookups.empty())
                self->finish(self->m_lookups.begin()->first, asio::error::operation_aborted, {});
        });
    }

private:
    // deadline stays null for lookups answered without a query (own names, closing resolver).
    struct Lookup {
        asio::any_io_executor executor;
        Handler handler;
        std::unique_ptr<asio::steady_timer> deadline;
    };
    // wantRead and wantWrite hold what c-ares last asked for; reading and writing mark a pending
    // async_wait so arm never starts a second; gone is set once released, after which completions
    // do nothing.
    struct Watch {
        explicit Watch(const asio::any_io_executor &home) : descriptor(home) {}
        asio::posix::stream_descriptor descriptor;
        bool wantRead = false;
        bool wantWrite = false;
        bool reading = false;
        bool writing = false;
        bool gone = false;
    };
    // Passed to c-ares as the query's argument; it carries the id, not the Lookup, so an answer
    // for a lookup already ended by deadline or cancel finds nothing in finish.
    struct QueryTag {
        CaresResolver *resolver;
        std::uint64_t id;
    };

    void useServers() {
        // Nodes are chained through next in the vector's order, keeping the servers in the order
        // given; each port serves both UDP and TCP.
        std::vector<ares_addr_port_node> nodes(m_options.servers.size());
        for (std::size_t index = 0; index < nodes.size(); ++index) {
            const auto &server = m_options.servers[index];
            ares_addr_port_node &node = nodes[index];
            node.next = index + 1 < nodes.size() ? &nodes[index + 1] : nullptr;
            node.udp_port = server.port();
            node.tcp_port = server.port();
            if (server.address().is_v4()) {
                node.family = AF_INET;
                const auto bytes = server.address().to_v4().to_bytes();
                std::memcpy(&node.addr.addr4, bytes.data(), bytes.size());
            } else {
                node.family = AF_INET6;
                const auto bytes = server.address().to_v6().to_bytes();
                std::memcpy(&node.addr.addr6, bytes.data(), bytes.size());
            }
        }
        ares_set_servers_ports(m_channel, nodes.data());
    }

    void start(std::uint64_t id, const asio::any_io_executor &executor, const std::string &name, Handler handler) {
        // Registered before any check, so finish, which acts only on known ids, still posts the
        // handler on the early exits below.
        m_lookups[id] = Lookup{executor, std::move(handler), nullptr};
        if (m_closing || !m_channel) {
            finish(id, make_error_code(OutboundError::NameNotFound), {});
            return;
        }
        const std::string lowered = lowerCase(name);
        // Own names are answered here with no query and no deadline.
        if (isThisMachineName(lowered)) {
            finish(id, {}, ownNameAddresses(lowered));
            return;
        }
        auto &lookup = m_lookups[id];
        // If the deadline fires first, the lookup ends with LookupTimedOut while the c-ares query
        // runs on, and its later answer finds no lookup in finish. Otherwise finish cancels the
        // timer and the aborted wait does nothing.
        lookup.deadline = std::make_unique<asio::steady_timer>(m_home, m_options.timeout);
        lookup.deadline->async_wait([weak = weak_from_this(), id](const std::error_code &error) {
            const auto self = weak.lock();
            if (!error && self)
                self->finish(id, make_error_code(OutboundError::LookupTimedOut), {});
        });
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // No sorting: c-ares would probe routes with sockets of its own, unprepared ones.
        hints.ai_flags = ARES_AI_NOSORT;
        // The original name, not the lowered one, goes to c-ares. The heap tag is freed in
        // answered.
        ares_getaddrinfo(m_channel, name.c_str(), nullptr, &hints, &CaresResolver::answered, new QueryTag{this, id});
        // Moves the retry timer to the earliest time-out, now including this query.
        armTimer();
    }

    // The hosts file's entry for this machine's own names; otherwise what the system answers
    // for them itself. Never DNS: a server must not decide where "localhost" goes.
    Addresses ownNameAddresses(const std::string &name) {
        Addresses found;
        // Both families are read from the hosts file, so a name listed under both collects IPv4
        // and IPv6 entries.
        for (const int family : {AF_INET, AF_INET6}) {
            hostent *entry = nullptr;
            if (ares_gethostbyname_file(m_channel, name.c_str(), family, &entry) != ARES_SUCCESS || !entry)
                continue;
            // h_addr_list ends with a null pointer; entries are 4 bytes for AF_INET and 16 for
            // AF_INET6, matching the copies below.
            for (char **item = entry->h_addr_list; *item; ++item) {
                if (family == AF_INET) {
                    asio::ip::address_v4::bytes_type bytes;
                    std::memcpy(bytes.data(), *item, bytes.size());
                    addUnique(found, asio::ip::address_v4(bytes));
                } else {
                    asio::ip::address_v6::bytes_type bytes;
                    std::memcpy(bytes.data(), *item, bytes.size());
                    addUnique(found, asio::ip::address_v6(bytes));
                }
            }
            ares_free_hostent(entry);
        }
        if (!found.empty())
            return ordered(std::move(found));
        if (name == "localhost" || name.ends_with(".localhost"))
            return {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
        return ordered(interfaceAddresses());
    }

    static void answered(void *argument, int status, int, ares_addrinfo *result) {
        // The tag is copied and freed, and the result freed below, before any return, so every
        // path leaves nothing allocated.
        const QueryTag tag = *static_cast<QueryTag *>(argument);
        delete static_cast<QueryTag *>(argument);
        Addresses addresses;
        if (result) {
            for (const ares_addrinfo_node *node = result->nodes; node; node = node->ai_next) {
                if (node->ai_addr && (node->ai_family == AF_INET || node->ai_family == AF_INET6))
                    addUnique(addresses, fromSockaddr(node->ai_addr));
            }
            ares_freeaddrinfo(result);
        }
        CaresResolver &self = *tag.resolver;
        // ARES_EDESTRUCTION comes from ares_destroy in the destructor; both cases return before
        // touching the lookups.
        if (status == ARES_EDESTRUCTION || self.m_closing)
            return;
        std::error_code error;
        // A success with no usable address counts as a failure. m_markFailed is only ever set, so
        // once one socket failed its mark, every later failure other than a time-out or cancel
        // reports SocketMarkFailed.
        if (status == ARES_SUCCESS && !addresses.empty())
            error = {};
        else if (status == ARES_ETIMEOUT)
            error = make_error_code(OutboundError::LookupTimedOut);
        else if (status == ARES_ECANCELLED)
            error = asio::error::operation_aborted;
        else if (self.m_markFailed)
            error = make_error_code(OutboundError::SocketMarkFailed);
        else
            error = make_error_code(OutboundError::NameNotFound);
        self.finish(tag.id, error, error ? Addresses{} : ordered(std::move(addresses)));
    }

    // The first ending to arrive erases the id and later ones return at the find, so each handler
    // runs once.
    void finish(std::uint64_t id, const std::error_code &error, Addresses addresses) {
        const auto found = m_lookups.find(id);
        if (found == m_lookups.end())
            return;
        // Moved out before erase, which destroys the map's entry.
        Lookup lookup = std::move(found->second);
        m_lookups.erase(found);
        // The cancelled wait completes with an error, which the deadline's handler ignores.
        if (lookup.deadline)
            lookup.deadline->cancel();
        // Posted: never inside c-ares's own call, and always on the asker's executor.
        asio::post(lookup.executor, [handler = std::move(lookup.handler), error,
                                     addresses = std::move(addresses)]() mutable { handler(error, std::move(addresses)); });
    }

    static int socketOpened(ares_socket_t descriptor, int, void *data) {
        auto &self = *static_cast<CaresResolver *>(data);
        // prepareOutboundSocket returns an error only when the mark could not be set; the flag
        // records it for answered.
        if (prepareOutboundSocket(descriptor, self.m_options.sockets)) {
            self.m_markFailed = true;
            return -1; // c-ares closes it: no lookup leaves unmarked
        }
        return 0;
    }

    // c-ares calls this with readable and writable both zero when it stops using a descriptor,
    // otherwise with its current interest.
    static void socketState(void *data, ares_socket_t descriptor, int readable, int writable) {
        auto &self = *static_cast<CaresResolver *>(data);
        auto found = self.m_watches.find(descriptor);
        if (!readable && !writable) {
            if (found != self.m_watches.end()) {
                release(*found->second);
                self.m_watches.erase(found);
            }
            return;
        }
        // While closing, no watch is created or re-armed; the release branch above still runs
        // during ares_destroy.
        if (self.m_closing)
            return;
        if (found == self.m_watches.end()) {
            auto watch = std::make_shared<Watch>(self.m_home);
            std::error_code error;
            // The stream_descriptor holds the descriptor only until release hands it back.
            watch->descriptor.assign(descriptor, error);
            if (error)
                return; // c-ares's own time-out ends the lookups on it
            found = self.m_watches.emplace(descriptor, std::move(watch)).first;
        }
        // Interest is overwritten, not added to: each call carries the full current set.
        found->second->wantRead = readable;
        found->second->wantWrite = writable;
        self.arm(found->second);
    }

    // The descriptor belongs to c-ares, which closes it: Asio only lets go of it.
    static void release(Watch &watch) {
        // Set first, so any wait completing later skips process.
        watch.gone = true;
        if (watch.descriptor.is_open())
            watch.descriptor.release();
    }

    void arm(const std::shared_ptr<Watch> &watch) {
        if (watch->gone)
            return;
        // Captured as the c-ares socket number, which process passes straight to ares_process_fd.
        const int descriptor = watch->descriptor.native_handle();
        // Each wait is one-shot: its flag clears on completion and process calls arm again while
        // c-ares still wants that direction.
        if (watch->wantRead && !watch->reading) {
            watch->reading = true;
            watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                         [weak = weak_from_this(), watch, descriptor](const std::error_code &error) {
                                             watch->reading = false;
                                             const auto self = weak.lock();
                                             // Through a weak pointer pending waits never keep the
                                             // resolver alive; aborted waits, released watches and
                                             // a resolver already gone do nothing.
                                             if (self && !watch->gone && error != asio::error::operation_aborted)
                                                 self->process(descriptor, ARES_SOCKET_BAD);
                                         });
        }
        if (watch->wantWrite && !watch->writing) {
            watch->writing = true;
            watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                         [weak = weak_from_this(), watch, descriptor](const std::error_code &error) {
                                             watch->writing = false;
                                             const auto self = weak.lock();
                                             if (self && !watch->gone && error != asio::error::operation_aborted)
                                                 self->process(ARES_SOCKET_BAD, descriptor);
                                         });
        }
    }

    void process(ares_socket_t readable, ares_socket_t writable) {
        // At most one of the two is a real descriptor per call; with both ARES_SOCKET_BAD only
        // time-outs and retries are handled.
        ares_process_fd(m_channel, readable, writable);
        // Waits that completed are taken up again for the sockets c-ares still watches.
        std::vector<std::shared_ptr<Watch>> watches;
        for (const auto &[descriptor, watch] : m_watches)
            watches.push_back(watch);
        for (const auto &watch : watches)
            arm(watch);
        armTimer();
    }

    // c-ares's next retry or time-out.
    void armTimer() {
        timeval limit{};
        // With no cap, ares_timeout returns null when no query is pending; the timer is then
        // cancelled and nothing waits.
        const timeval *next = ares_timeout(m_channel, nullptr, &limit);
        if (!next) {
            m_timer.cancel();
            return;
        }
        // expires_after cancels the previous wait, so one timer serves all queries; tv_sec 0 and
        // tv_usec 714000 wait 714 ms.
        m_timer.expires_after(std::chrono::seconds(next->tv_sec) + std::chrono::microseconds(next->tv_usec));
        m_timer.async_wait([weak = weak_from_this()](const std::error_code &error) {
            const auto self = weak.lock();
            if (!error && self)
                self->process(ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        });
    }

    asio::any_io_executor m_home;
    ResolverOptions m_options;
    ares_channel m_channel = nullptr;
    asio::steady_timer m_timer;
    // Keyed by c-ares socket; shared_ptrs because pending waits hold a Watch past its erasure.
    std::map<ares_socket_t, std::shared_ptr<Watch>> m_watches;
    std::map<std::uint64_t, Lookup> m_lookups;
    std::atomic<std::uint64_t> m_nextId{1};
    bool m_markFailed = false;
    bool m_closing = false;
};

} // namespace

// make_shared is required: resolve and the cancels depend on shared_from_this and weak_from_this.
std::shared_ptr<NameResolver> makeResolver(const asio::any_io_executor &home, ResolverOptions options) {
    return std::make_shared<CaresResolver>(home, std::move(options));
}

} // namespace brimlo::runtime_service
