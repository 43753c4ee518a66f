// The three inventory maps: the last known tenants, firewalls and endpoint lists.
//
// The refresh routines write them and the collector reads them at every scrape. Each map
// type can also be made on its own, so that a test or a benchmark works on maps of its own
// instead of the process-wide ones.
#pragma once

#include <string>

#include "inventory/concurrent_map.hpp"
#include "inventory/endpoint_counts.hpp"
#include "sophos/records.hpp"

namespace inventory {

// Tenant records under their ID.
using TenantsMap = ConcurrentMap<std::string, sophos::Tenant>;
// Firewall records under their ID, the tenant name already set to the owning tenant's.
using FirewallsMap = ConcurrentMap<std::string, sophos::Firewall>;
// Each tenant's last endpoint list under the tenant's name: tenants of the same name share
// one entry, and a renamed tenant leaves its old entry behind.
using EndpointsMap = ConcurrentMap<std::string, TenantEndpoints>;

// The process-wide maps. They start empty on first use and are never destroyed, so threads
// still running while the process exits never see a map being torn down.
TenantsMap& tenantsMap();
FirewallsMap& firewallsMap();
EndpointsMap& enpointsMap();

}  // namespace inventory
