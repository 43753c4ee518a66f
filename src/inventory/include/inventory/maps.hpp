// The three inventory maps: the last known tenants, firewalls, and each tenant's endpoint
// counts. What they keep is what the page shows, not the service's records.
//
// The refresh routines write them and the collector reads them at every scrape. The estate
// (estate.hpp) owns the exporter's; a test or a benchmark may also make maps of its own.
#pragma once

#include <string>

#include "inventory/concurrent_map.hpp"
#include "inventory/endpoint_counts.hpp"
#include "inventory/stored_firewall.hpp"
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
// What is kept of an endpoint list is its counts: the same counts are no change.
struct SameCounts {
  bool operator()(const TenantEndpoints& a, const TenantEndpoints& b) const {
    return a.counts() == b.counts();
  }
};

// Tenant records under their ID.
using TenantsMap = ConcurrentMap<std::string, sophos::Tenant, 32, std::hash<std::string>, SameRecord>;
// Firewalls under their ID, with the fields their families show, the tenant name already set
// to the owning tenant's.
using FirewallsMap = ConcurrentMap<std::string, StoredFirewall, 32, std::hash<std::string>, SameRecord>;
// Each tenant's counts of its last endpoint list, under the tenant's name: tenants of the same
// name share one entry, and a renamed tenant leaves its old entry behind.
using EndpointsMap = ConcurrentMap<std::string, TenantEndpoints, 32, std::hash<std::string>, SameCounts>;

}  // namespace inventory
