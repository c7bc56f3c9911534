#pragma once
// Leaves root for good, keeping one capability: CAP_NET_RAW, which lets the data plane put
// SO_MARK on its outbound sockets (Linux 5.17 and later accept it for the mark) and nothing that
// changes the machine's routing, interfaces or files. Every parser (proxies, engine, tunnel,
// control protocol) runs after this; what needs more stays in the privileged keeper.

#include <sys/types.h>

#include <optional>
#include <system_error>

namespace brimlo::tun {

struct UnprivilegedUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user who asked for elevation: PKEXEC_UID, else SUDO_UID (with SUDO_GID), else "nobody".
// Root itself is never the answer. None when not even "nobody" exists.
std::optional<UnprivilegedUser> invokingUser();

// Sets every user and group id to `user`'s (supplementary groups: none), keeps only CAP_NET_RAW
// (permitted and effective; it cannot be handed to programs this one starts) and forbids
// regaining privileges through set-user-id programs. Process-wide; call before other threads start.
std::error_code dropPrivileges(const UnprivilegedUser &user);

} // namespace brimlo::tun
