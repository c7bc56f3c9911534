#pragma once
// Every relayed connection holds two descriptors (more while splicing); the usual soft limit of
// 1024 would cap the proxies far below their connection limit.

namespace brimlo::runtime_service {

// Raises the soft limit on open descriptors to the hard limit; quietly keeps it when not allowed.
void raiseDescriptorLimit();

} // namespace brimlo::runtime_service
