/*
 * Sorts endpoints into eight counters, by whether the type is exactly "server" and by the reading
 * of the overall health. countEndpoints feeds a span through add, which raises the one counter
 * that counterFor picks, so each endpoint adds exactly one to total().
 */
#include "inventory/endpoint_counts.hpp"

#include "inventory/readings.hpp"

namespace inventory {

namespace {

std::uint64_t& counterFor(EndpointCounts& counts, bool server, StatusReading health) {
  switch (health) {
    case StatusReading::Bad:
      return server ? counts.serversBad : counts.othersBad;
    case StatusReading::Good:
      return server ? counts.serversGood : counts.othersGood;
    case StatusReading::Suspicious:
      return server ? counts.serversSuspicious : counts.othersSuspicious;
    // Unknown leaves the switch for the return below, which also takes a value outside the
    // enumerators.
    case StatusReading::Unknown:
      break;
  }
  return server ? counts.serversUnknown : counts.othersUnknown;
}

}  // namespace

void EndpointCounts::add(const sophos::Endpoint& endpoint) {
  ++counterFor(*this, endpoint.Type == "server", readStatus(endpoint.Health.Overall));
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
