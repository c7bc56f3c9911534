#pragma once
// Failures of the tun device's set-up that are not a system call's errno.

#include <system_error>

namespace brimlo::tun {

enum class TunErrc {
    notConfirmed = 1, // the kernel acknowledged a change that reading the interface back does not show
};

const std::error_category &tunCategory();

inline std::error_code make_error_code(TunErrc code) {
    return {int(code), tunCategory()};
}

} // namespace brimlo::tun

template <>
struct std::is_error_code_enum<brimlo::tun::TunErrc> : std::true_type {};
