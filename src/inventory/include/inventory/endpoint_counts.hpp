// A tenant's endpoint list as the inventory keeps it: its counts by kind and health, worked
// out as the list is read, page by page, so that a scrape only reads eight numbers per tenant
// however many endpoints it has, and the records go as soon as they are counted. What the
// extra sets make of the list they keep in stores of their own (extra_sets.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sophos/records.hpp"

namespace inventory {

// Endpoints by kind (a server when the type is exactly "server", a workstation otherwise)
// and by overall health ("bad", "good", "suspicious", compared exactly; anything else,
// the empty text included, is unknown).
struct EndpointCounts {
  std::uint64_t serversBad = 0;
  std::uint64_t serversGood = 0;
  std::uint64_t serversSuspicious = 0;
  std::uint64_t serversUnknown = 0;
  std::uint64_t othersBad = 0;
  std::uint64_t othersGood = 0;
  std::uint64_t othersSuspicious = 0;
  std::uint64_t othersUnknown = 0;

  // Counts one more endpoint.
  void add(const sophos::Endpoint& endpoint);
  // How many endpoints in all.
  std::uint64_t total() const;
  bool operator==(const EndpointCounts&) const = default;
};

EndpointCounts countEndpoints(std::span<const sophos::Endpoint> endpoints);

// What is kept of a tenant's endpoint list. Immutable once made.
class TenantEndpoints {
 public:
  explicit TenantEndpoints(const EndpointCounts& counts) : counts_(counts) {}
  // The counts of a whole list.
  static TenantEndpoints from(const std::vector<sophos::Endpoint>& endpoints) {
    return TenantEndpoints(countEndpoints(endpoints));
  }

  const EndpointCounts& counts() const { return counts_; }

 private:
  EndpointCounts counts_;
};

}  // namespace inventory
