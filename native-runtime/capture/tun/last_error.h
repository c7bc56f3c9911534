#pragma once
// The failure of the system call that just returned, as an error code. A call that failed
// without setting errno still reads as a failure, never as success.

#include <cerrno>
#include <system_error>

namespace brimlo::tun {

inline std::error_code lastError() {
    return {errno ? errno : EIO, std::system_category()};
}

} // namespace brimlo::tun
