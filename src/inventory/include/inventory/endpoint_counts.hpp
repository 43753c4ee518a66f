// A tenant's endpoint list as the inventory keeps it: the list exactly as last listed,
// together with its counts by kind and health, worked out once when the list is stored so
// that a scrape only reads eight numbers per tenant however many endpoints it has; and, when
// the posture families are on, the posture counts of endpoint_posture.hpp, worked out then too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "inventory/endpoint_posture.hpp"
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
  // As from(), with the posture counts too, the ages of the last-seen times taken at
  // `storedAt`, the moment the list is stored.
  static TenantEndpoints withPosture(std::vector<sophos::Endpoint> endpoints,
                                     std::chrono::system_clock::time_point storedAt,
                                     std::shared_ptr<sophos::TextPool> pool = nullptr);

  const std::vector<sophos::Endpoint>& endpoints() const { return endpoints_; }
  const EndpointCounts& counts() const { return counts_; }
  // The posture counts; null when the list was stored without them.
  const EndpointPosture* posture() const { return posture_.get(); }

 private:
  TenantEndpoints(std::vector<sophos::Endpoint> endpoints, EndpointCounts counts,
                  std::shared_ptr<const EndpointPosture> posture,
                  std::shared_ptr<const sophos::TextPool> pool)
      : endpoints_(std::move(endpoints)),
        counts_(counts),
        posture_(std::move(posture)),
        pool_(std::move(pool)) {}

  std::vector<sophos::Endpoint> endpoints_;
  EndpointCounts counts_;
  std::shared_ptr<const EndpointPosture> posture_;
  std::shared_ptr<const sophos::TextPool> pool_;
};

}  // namespace inventory
