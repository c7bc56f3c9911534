#pragma once
// The client environment, asked of the host once per process and shared by every caller.

#include "local/cached_load.h"
#include "platform/client_environment.h"
#include "platform/platform_name.h"

namespace brimlo {

class ClientEnvironmentLoader {
public:
    explicit ClientEnvironmentLoader(ShellChannel &channel, QString platform = currentPlatformName());

    // Concurrent callers share one host call; a failure (ClientEnvironmentError) is not kept,
    // so the next call asks the host again.
    QCoro::Task<ClientEnvironment> loadClientEnvironment();

private:
    ShellChannel &m_channel;
    QString m_platform;
    CachedLoad<ClientEnvironment> m_cache;
};

} // namespace brimlo
