/*
 * Hands the host request to a CachedLoad, so concurrent callers share one request and a failure is
 * retried on the next call.
 */
#include "local/client_environment_loader.h"

namespace brimlo {

ClientEnvironmentLoader::ClientEnvironmentLoader(ShellChannel &channel, QString platform)
    : m_channel(channel), m_platform(std::move(platform)) {}

QCoro::Task<ClientEnvironment> ClientEnvironmentLoader::loadClientEnvironment() {
    // The lambda captures a channel pointer and a platform copy rather than this.
    ShellChannel *channel = &m_channel;
    const QString platform = m_platform;
    return m_cache.get([channel, platform]() { return requestClientEnvironment(*channel, platform); });
}

} // namespace brimlo
