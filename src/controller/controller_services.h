#pragma once
// What the controller works with; all of it outlives the controller or is shared with it.

#include "common/clock.h"
#include "controller/identity_source.h"
#include "controller/preference_writer.h"
#include "controller/runtime_link.h"
#include "desktop/external_links.h"

#include <functional>
#include <memory>

namespace brimlo {

struct ControllerServices {
    std::shared_ptr<RuntimeLink> runtime;
    std::shared_ptr<IdentitySource> identity;
    std::function<QCoro::Task<ClientVersion>()> installedVersion;
    std::shared_ptr<PreferenceWriter> settings;
    std::shared_ptr<ExternalLinks> links;
    Clock *clock = &systemClock();
};

} // namespace brimlo
