#include "capture/tun/privilege_drop.h"

#include "capture/tun/last_error.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace brimlo::tun {
namespace {

std::optional<unsigned> numberFrom(const char *name) {
    const char *text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    const std::string_view view(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size())
        return std::nullopt;
    return value;
}

// The capability sets through the kernel's own interface (two 32-bit words, version 3).
std::error_code setCapabilities(std::uint64_t kept) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    for (int word = 0; word < 2; ++word) {
        data[word].permitted = std::uint32_t(kept >> (32 * word));
        data[word].effective = data[word].permitted;
        data[word].inheritable = 0;
    }
    return ::syscall(SYS_capset, &header, data) == 0 ? std::error_code() : lastError();
}

} // namespace

std::optional<UnprivilegedUser> invokingUser() {
    std::optional<unsigned> uid = numberFrom("PKEXEC_UID");
    std::optional<unsigned> gid;
    if (!uid) {
        uid = numberFrom("SUDO_UID");
        gid = numberFrom("SUDO_GID");
    }
    if (uid && *uid != 0) {
        if (const passwd *entry = ::getpwuid(*uid))
            return UnprivilegedUser{*uid, gid.value_or(entry->pw_gid)};
        if (gid && *gid != 0)
            return UnprivilegedUser{*uid, *gid};
    }
    if (const passwd *nobody = ::getpwnam("nobody"))
        return UnprivilegedUser{nobody->pw_uid, nobody->pw_gid};
    return std::nullopt;
}

std::error_code dropPrivileges(const UnprivilegedUser &user) {
    if (user.uid == 0 || user.gid == 0)
        return std::make_error_code(std::errc::invalid_argument);
    // Keep the permitted set across the change of user, then narrow it to the one capability.
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
        return lastError();
    // Out of the bounding set too, so nothing started later can get the others back.
    // Up to the largest number a kernel newer than these headers may know; unknown ones give EINVAL.
    for (int capability = 0; capability < 64; ++capability) {
        if (capability != CAP_NET_RAW && ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL)
            return lastError();
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return lastError();
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0
        || ::setresuid(user.uid, user.uid, user.uid) != 0)
        return lastError();
    if (const std::error_code error = setCapabilities(std::uint64_t(1) << CAP_NET_RAW))
        return error;
    if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return lastError();
    // Confirmed by reading back, not by the calls' results alone.
    uid_t real, effective, saved;
    if (::getresuid(&real, &effective, &saved) != 0 || real != user.uid || effective != user.uid || saved != user.uid)
        return std::make_error_code(std::errc::operation_not_permitted);
    if (::setresuid(0, 0, 0) == 0)
        return std::make_error_code(std::errc::operation_not_permitted);
    return {};
}

} // namespace brimlo::tun
