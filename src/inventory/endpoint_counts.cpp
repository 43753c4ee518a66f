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

void EndpointCounts::add(const sophos::Endpoint& endpoint) {
  ++counterFor(*this, endpoint.Type == "server", healthOf(endpoint.Health.Overall));
}

std::uint64_t EndpointCounts::total() const {
  return serversBad + serversGood + serversSuspicious + serversUnknown + othersBad + othersGood +
         othersSuspicious + othersUnknown;
}

EndpointCounts countEndpoints(std::span<const sophos::Endpoint> endpoints) {
  EndpointCounts counts;
  for (const sophos::Endpoint& endpoint : endpoints) counts.add(endpoint);
  return counts;
}

}  // namespace inventory
