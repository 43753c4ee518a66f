#include "inventory/endpoint_counts.hpp"

#include <string_view>
#include <utility>

namespace inventory {

namespace {

enum class EndpointHealth { Bad, Good, Suspicious, Unknown };

EndpointHealth healthOf(std::string_view overall) {
  if (overall == "bad") return EndpointHealth::Bad;
  if (overall == "good") return EndpointHealth::Good;
  if (overall == "suspicious") return EndpointHealth::Suspicious;
  return EndpointHealth::Unknown;
}

std::uint64_t& counterFor(EndpointCounts& counts, bool server, EndpointHealth health) {
  switch (health) {
    case EndpointHealth::Bad:
      return server ? counts.serversBad : counts.othersBad;
    case EndpointHealth::Good:
      return server ? counts.serversGood : counts.othersGood;
    case EndpointHealth::Suspicious:
      return server ? counts.serversSuspicious : counts.othersSuspicious;
    case EndpointHealth::Unknown:
      break;
  }
  return server ? counts.serversUnknown : counts.othersUnknown;
}

}  // namespace

EndpointCounts countEndpoints(std::span<const sophos::Endpoint> endpoints) {
  EndpointCounts counts;
  for (const sophos::Endpoint& endpoint : endpoints) {
    ++counterFor(counts, endpoint.Type == "server", healthOf(endpoint.Health.Overall));
  }
  return counts;
}

TenantEndpoints TenantEndpoints::from(std::vector<sophos::Endpoint> endpoints,
                                      std::shared_ptr<sophos::TextPool> pool) {
  EndpointCounts counts = countEndpoints(endpoints);
  // Kept for minutes by the hundred thousand: no spare room in the list, and no index left
  // in the pool now that nothing more is added to it.
  endpoints.shrink_to_fit();
  if (pool) pool->seal();
  return TenantEndpoints(std::move(endpoints), counts, std::move(pool));
}

}  // namespace inventory
