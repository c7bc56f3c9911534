#pragma once
// Names that no resolver on this machine knows: a fetch by one of them works only when the
// route carries the name itself to the landing host, which resolves it there.

namespace brimlo::testing {

// Known to a landing host through the "exit_hosts" map of the profile the test writes.
inline constexpr char kExitOnlyName[] = "exit-only.test";
// Known to the landing host of the built-in default service.
inline constexpr char kLandingOnlyName[] = "content.brimlo.test";

} // namespace brimlo::testing
