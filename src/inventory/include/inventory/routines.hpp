// The two background tasks that keep the inventory filled: the tenant refresher and the
// firewall and endpoint sweeper.
//
// The refresher lists the partner's tenants at start and then on a fixed period. The
// sweeper waits a little (so the first tenant listing can land), then sweeps every known
// tenant, fetching its firewalls and endpoints side by side (and its open alerts beside them,
// when an extra set reads them), and pauses between sweeps, so sweeps never overlap. A
// sweep handles one tenant at a time, or as many at once as its concurrency allows
// (SWEEP_CONCURRENCY). A failed firewall or endpoint listing removes the tenant from the tenant map until the
// next tenant refresh puts it back; a failed alert listing only leaves the tenant's alert
// counts as they were.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "inventory/extra_sets.hpp"
#include "inventory/health.hpp"
#include "inventory/listings.hpp"
#include "inventory/maps.hpp"
#include "inventory/readiness.hpp"

namespace inventory {

// How often the tasks run. The binary always uses the defaults; tests shorten them. The tasks on
// threads of their own are in refresh_tasks.hpp; where they get their lists from, in listings.hpp.
struct RefreshPeriods {
  std::chrono::milliseconds tenants = std::chrono::seconds(1800);      // between two tenant listings
  std::chrono::milliseconds firstSweep = std::chrono::seconds(10);     // from start to the first sweep
  std::chrono::milliseconds betweenSweeps = std::chrono::seconds(90);  // from the end of a sweep to the next
  // From a failed tenant listing to the next attempt; zero: the next period, as after a
  // success (ON_API_FAILURE=continue tries again sooner).
  std::chrono::milliseconds tenantsAfterFailure{0};
};

// The maps a routine fills, and where it tells how its work went (nowhere when null).
struct Inventory {
  TenantsMap& tenants;
  FirewallsMap& firewalls;
  EndpointsMap& endpoints;
  Health* health = nullptr;
  // Told when tenants are stored and sweeps start and end (nothing when null).
  Readiness* readiness = nullptr;
  // The extra sets that are on (EXTRA_METRICS): each reads the listings it keeps a summary of,
  // and hears which tenants are listed. A tenant's alerts are listed only when one of them
  // reads them.
  std::vector<ExtraSet*> extras = {};
};

// The tenant refresher: lists the tenants now and then at every period until stopped. A failed listing is
// logged and the next period tries again, or `afterFailure` later when that is shorter and not zero (the
// tenants already known stay and are swept meanwhile). A listing that succeeds tells the health which
// tenants are listed before they are stored.
void routineTenants(const Inventory& inventory, const Listings& listings, std::chrono::milliseconds period,
                    std::stop_token stop = {},
                    std::chrono::milliseconds afterFailure = std::chrono::milliseconds::zero());

// One sweep over the tenant map, with up to `concurrency` tenants in hand at once; returns
// when every tenant has been handled. Each tenant's listings (two, or three with alerts) run
// side by side. With a concurrency of 1, tenants are handled one after
// another in the order of the range. The health hears of every listing, stored or refused,
// and of the sweep's end.
void processFirewallsAndEndpoints(const Inventory& inventory, const Listings& listings,
                                  size_t concurrency = 1);

// The sweeper: the first sweep after `firstSweep`, then `betweenSweeps` after each one ends,
// until stopped; a sweep under way is finished first.
void routineFirewallsAndEndpoints(const Inventory& inventory, const Listings& listings,
                                  const RefreshPeriods& periods, size_t concurrency = 1,
                                  std::stop_token stop = {});

// A duration rounded to the nearest second and written with the units h, m and s from the
// largest non-zero one down: 0s, 42s, 1m0s, 1h0m5s.
std::string formatDuration(std::chrono::nanoseconds elapsed);

}  // namespace inventory
