/*
 * Raises the soft limit on open descriptors to the hard limit, ignoring a refused setrlimit; on
 * Windows the function does nothing.
 */
#include "dataplane/descriptor_limit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace brimlo::runtime_service {

void raiseDescriptorLimit() {
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

} // namespace brimlo::runtime_service
