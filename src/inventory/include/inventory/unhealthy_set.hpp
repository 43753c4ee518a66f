// The extra set "unhealthy" (EXTRA_METRICS=unhealthy): each tenant's endpoints that are not in
// good health, by name, at most UNHEALTHY_ENDPOINTS_PER_TENANT of them, chosen page by page from
// its endpoint listing (unhealthy_endpoints.hpp), and the two families that show them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "inventory/concurrent_map.hpp"
#include "inventory/extra_sets.hpp"
#include "inventory/listed_tenants.hpp"
#include "inventory/maps.hpp"
#include "inventory/unhealthy_endpoints.hpp"

namespace inventory {

// A tenant's listed unhealthy endpoints as of its last stored endpoint listing.
struct TenantUnhealthy {
  std::string tenantName;  // as the sweep knew it then
  UnhealthyEndpoints endpoints;
  bool operator==(const TenantUnhealthy&) const = default;
};

// Under the tenant's ID, for the tenants of the last tenant listing only (listed_tenants.hpp).
// Storing the same again is no change.
using UnhealthyMap = ConcurrentMap<std::string, TenantUnhealthy, 32, std::hash<std::string>, SameRecord>;

class UnhealthySet final : public ExtraSet {
 public:
  // `cap`: the most endpoints of one tenant listed (UNHEALTHY_ENDPOINTS_PER_TENANT).
  explicit UnhealthySet(std::size_t cap) : cap_(cap) {}

  std::unique_ptr<ListingReader<sophos::Endpoint>> readEndpoints(
      const ListedTenant& tenant, std::chrono::system_clock::time_point listedAt) override;
  void tenantsListed(const std::vector<std::string>& tenantIDs) override;
  void collectors(const StoredMaps& maps,
                  std::vector<std::shared_ptr<metrics::Collector>>& out) const override;

  const UnhealthyMap& tenants() const { return tenants_; }
  // A complete endpoint listing of a listed tenant (ignored for a tenant not listed).
  void store(const std::string& tenantID, TenantUnhealthy unhealthy);

 private:
  std::size_t cap_;
  ListedTenants listed_;  // writers only: scrapes read the map
  UnhealthyMap tenants_;
};

}  // namespace inventory
