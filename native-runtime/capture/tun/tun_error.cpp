/*
 * Supplies the one error category behind TunErrc, so a TunErrc converts to a std::error_code with
 * its own message.
 */
#include "capture/tun/tun_error.h"

#include <string>

namespace brimlo::tun {
namespace {

class TunCategory final : public std::error_category {
public:
    const char *name() const noexcept override { return "tun"; }
    std::string message(int code) const override {
        switch (TunErrc(code)) {
        case TunErrc::notConfirmed: return "interface change not confirmed by reading it back";
        }
        return "unknown tun error";
    }
};

} // namespace

const std::error_category &tunCategory() {
    // A single function-local object is returned every time; std::error_category compares by
    // address, so codes only match if they share this instance.
    static const TunCategory category;
    return category;
}

} // namespace brimlo::tun
