// The three inventory maps: the last known tenants, firewalls and endpoint lists.
//
// The refresh routines write them and the collector reads them at every scrape. The estate
// (estate.hpp) owns the exporter's; a test or a benchmark may also make maps of its own.
#pragma once

#include <string>

#include "inventory/concurrent_map.hpp"
#include "inventory/endpoint_counts.hpp"
#include "sophos/records.hpp"

namespace inventory {

// A sweep stores every firewall and endpoint list again, changed or not; only a real change
// counts in a map's version, so that the metrics page made from the maps is kept between
// sweeps that found nothing new.
struct SameRecord {
  template <class V>
  bool operator()(const V& a, const V& b) const {
    return a == b;
  }
};
// Endpoint lists change at every listing (each endpoint's last-seen time), but what is made
// of them is the counts alone: a list with the same counts is no change.
struct SameCounts {
  bool operator()(const TenantEndpoints& a, const TenantEndpoints& b) const {
    return a.counts() == b.counts();
  }
};

// Tenant records under their ID.
using TenantsMap = ConcurrentMap<std::string, sophos::Tenant, 32, std::hash<std::string>, SameRecord>;
// Firewall records under their ID, the tenant name already set to the owning tenant's.
using FirewallsMap = ConcurrentMap<std::string, sophos::Firewall, 32, std::hash<std::string>, SameRecord>;
// Each tenant's last endpoint list under the tenant's name: tenants of the same name share
// one entry, and a renamed tenant leaves its old entry behind. Its version follows the counts.
using EndpointsMap = ConcurrentMap<std::string, TenantEndpoints, 32, std::hash<std::string>, SameCounts>;

}  // namespace inventory
