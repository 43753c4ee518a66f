// A tenant's endpoint list as the inventory keeps it: the list exactly as last listed,
// together with its counts by kind and health, worked out once when the list is stored so
// that a scrape only reads eight numbers per tenant however many endpoints it has. What the
// extra sets make of the list they keep in stores of their own (extra_sets.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sophos/records.hpp"
#include "sophos/text_pool.hpp"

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

  bool operator==(const EndpointCounts&) const = default;
};

EndpointCounts countEndpoints(std::span<const sophos::Endpoint> endpoints);

// Immutable once made: the counts always match the list they came from. It keeps the pool
// that holds the endpoints' texts and lists (none when they come from the process-wide one).
class TenantEndpoints {
 public:
  static TenantEndpoints from(std::vector<sophos::Endpoint> endpoints,
                              std::shared_ptr<sophos::TextPool> pool = nullptr);

  const std::vector<sophos::Endpoint>& endpoints() const { return endpoints_; }
  const EndpointCounts& counts() const { return counts_; }

 private:
  TenantEndpoints(std::vector<sophos::Endpoint> endpoints, EndpointCounts counts,
                  std::shared_ptr<const sophos::TextPool> pool)
      : endpoints_(std::move(endpoints)), counts_(counts), pool_(std::move(pool)) {}

  std::vector<sophos::Endpoint> endpoints_;
  EndpointCounts counts_;
  std::shared_ptr<const sophos::TextPool> pool_;
};

}  // namespace inventory
