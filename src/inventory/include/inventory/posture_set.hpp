// The extra set "posture" (EXTRA_METRICS=posture): each tenant's posture counts, made from its
// endpoint listing page by page, and the posture families of the endpoints and firewalls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "inventory/concurrent_map.hpp"
#include "inventory/endpoint_posture.hpp"
#include "inventory/extra_sets.hpp"
#include "inventory/maps.hpp"

namespace inventory {

// Each tenant's posture counts as of its last stored endpoint listing, under the tenant's name
// as sophos_endpoints_status has it (tenants of one name share an entry, the last stored wins).
// Its version moves with the counts alone.
using PostureMap = ConcurrentMap<std::string, EndpointPosture, 32, std::hash<std::string>, SameRecord>;

class PostureSet final : public ExtraSet {
 public:
  std::unique_ptr<ListingReader<sophos::Endpoint>> readEndpoints(
      const ListedTenant& tenant, std::chrono::system_clock::time_point listedAt) override;
  // The endpoints' families (from the counts kept here), then the firewalls' (from the stored
  // firewalls).
  void collectors(const StoredMaps& maps,
                  std::vector<std::shared_ptr<metrics::Collector>>& out) const override;

  const PostureMap& tenants() const { return tenants_; }

 private:
  PostureMap tenants_;
};

}  // namespace inventory
