// What the exporter knows of the estate, in one object: the three maps, the health of its own
// work (sweeps, listing outcomes, readiness, calls to the API), the extra sets that are on
// (extra_sets.hpp), and the two refresh tasks that fill them.
//
// The entry builds one from the settings, hands its call observer to the API client, starts
// its tasks over the client once logged in, registers the collectors it hands out and answers
// the readiness probe from it. Tests and benchmarks build estates of their own, with listings
// of their own. Nothing of it is process-wide. What the whole process does share, on purpose,
// is the log (one output for every thread) and the text pool of the records' texts made
// outside any listing; the metrics registry the entry serves is the process's too.
//
// Every choice about what the estate holds and how it refreshes is made in EstateOptions, when
// it is built; none changes afterwards.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "inventory/api_calls.hpp"
#include "inventory/extra_sets.hpp"
#include "inventory/health.hpp"
#include "inventory/listing_attempts.hpp"
#include "inventory/listings.hpp"
#include "inventory/maps.hpp"
#include "inventory/readiness.hpp"
#include "inventory/refresh_tasks.hpp"
#include "inventory/routines.hpp"
#include "inventory/shard.hpp"
#include "inventory/tenant_filter.hpp"
#include "metrics/collector.hpp"
#include "sophos/client_config.hpp"

namespace sophos {
class Client;
}

namespace inventory {

struct EstateOptions {
  // How often the tenant refresher and the sweeper run.
  RefreshPeriods periods;
  // Tenants in hand at once during a sweep (SWEEP_CONCURRENCY).
  std::size_t sweepConcurrency = 1;
  // The extra sets that are on, by name (EXTRA_METRICS): each keeps its summaries of the
  // listings it reads, and its families are handed out. Names no set has are left out.
  ExtraSetNames extraMetrics;
  // The most unhealthy endpoints of one tenant listed by name, with the set "unhealthy"
  // (UNHEALTHY_ENDPOINTS_PER_TENANT).
  std::size_t unhealthyEndpointsPerTenant = 20;
  // Of the API's tenants, only this shard's are kept, swept and shown (TOTAL_SHARDS, SHARD).
  Shard shard;
  // Of the API's tenants, only those the filters watch are kept, swept and shown, and the
  // count of those left out is handed out (TENANT_INCLUDE, TENANT_EXCLUDE). Applied before
  // the shard's.
  TenantFilter tenantFilter;
};

class Estate {
 public:
  explicit Estate(const EstateOptions& options);
  // Stops the refresh tasks before anything they write goes.
  ~Estate();
  Estate(const Estate&) = delete;
  Estate& operator=(const Estate&) = delete;

  // For the API client's configuration: every call it reports counts in the estate's API-call
  // tallies. The estate must outlive the client.
  sophos::CallObserver callObserver();

  // Starts the tenant refresher, then the sweeper, over the API client's listings (its tenant
  // listing left with the watched tenants of the shard's own). The client must outlive the
  // tasks: stop() or the end of the estate ends them.
  void start(const sophos::Client& client);
  // The same over listings of the caller's own; the alert listing is used only when an extra
  // set on reads alerts. Only the first start of an estate starts anything.
  void start(Listings listings);
  // Ends the refresher at once and the sweeper once a sweep under way is over, and waits for
  // both.
  void stop();

  // The collectors to register, in this order: the firewall and endpoint counts, the health,
  // the API calls, then each extra set's that is on, in the order of the table of extra sets,
  // then the count of tenants left out when a tenant filter is set. They read the estate, which
  // must outlive them.
  std::vector<std::shared_ptr<metrics::Collector>> collectors() const;
  // The answer of the readiness probe: not ready while the listings wait for a first login,
  // then as the readiness of the tenant listings and sweeps has it.
  Readiness::State readiness() const;

  TenantsMap& tenantsMap() { return tenants_; }
  FirewallsMap& firewallsMap() { return firewalls_; }
  EndpointsMap& enpointsMap() { return endpoints_; }
  const Health& health() const { return health_; }
  const ApiCalls& apiCalls() const { return apiCalls_; }
  const EstateOptions& options() const { return options_; }
  // The extra set of this class when it is on; else null.
  template <class Set>
  const Set* extraSet() const {
    for (const auto& extra : extras_) {
      if (const auto* set = dynamic_cast<const Set*>(extra.get())) return set;
    }
    return nullptr;
  }
  // For the status page: read-only views of the maps, and each tenant's last listing attempts.
  const TenantsMap& tenantsMap() const { return tenants_; }
  const FirewallsMap& firewallsMap() const { return firewalls_; }
  const EndpointsMap& enpointsMap() const { return endpoints_; }
  const ListingAttempts& listingAttempts() const { return attempts_; }

  // What the refresh routines work on: the maps, the health, the readiness and the extra sets.
  Inventory inventory();

 private:
  const EstateOptions options_;
  TenantsMap tenants_;
  FirewallsMap firewalls_;
  EndpointsMap endpoints_;
  Health health_;
  Readiness readiness_;
  ApiCalls apiCalls_;
  std::vector<std::unique_ptr<ExtraSet>> extras_;
  ExcludedTenants excludedTenants_;
  ListingAttempts attempts_;
  // The started listings' login state; none before start, or for listings that need none.
  std::function<bool()> loggedIn_;
  // Last, so that the tasks end before what they write.
  std::optional<RefreshTasks> tasks_;
};

}  // namespace inventory
