#include "dataplane/routing/name_resolver.h"

#include "dataplane/routing/outbound.h"

#include <asio/ip/tcp.hpp>

#include <algorithm>

namespace brimlo::runtime_service {

namespace {

class SystemResolver final : public NameResolver {
public:
    void resolve(const asio::any_io_executor &executor, const std::string &name, Handler handler) override {
        auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
        resolver->async_resolve(name, "", [resolver, handler = std::move(handler)](
                                              const std::error_code &error,
                                              const asio::ip::tcp::resolver::results_type &results) {
            Addresses addresses;
            for (const auto &entry : results) {
                if (std::find(addresses.begin(), addresses.end(), entry.endpoint().address()) == addresses.end())
                    addresses.push_back(entry.endpoint().address());
            }
            if (error || addresses.empty())
                handler(make_error_code(OutboundError::NameNotFound), {});
            else
                handler({}, std::move(addresses));
        });
    }
};

} // namespace

std::shared_ptr<NameResolver> systemResolver() { return std::make_shared<SystemResolver>(); }

} // namespace brimlo::runtime_service
