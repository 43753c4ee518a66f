// The two background tasks that keep the inventory filled: the tenant refresher and the
// firewall and endpoint sweeper.
//
// The refresher lists the partner's tenants at start and then on a fixed period. The
// sweeper waits a little (so the first tenant listing can land), then sweeps every known
// tenant, fetching its firewalls and endpoints side by side (and its open alerts beside them,
// when the listings include alerts), and pauses between sweeps, so sweeps never overlap. A
// sweep handles one tenant at a time, or as many at once as its concurrency allows
// (SWEEP_CONCURRENCY). A failed firewall or endpoint listing removes the tenant from the tenant map until the
// next tenant refresh puts it back; a failed alert listing only leaves the tenant's alert
// counts as they were.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "inventory/alerts.hpp"
#include "inventory/health.hpp"
#include "inventory/maps.hpp"
#include "inventory/readiness.hpp"
#include "sophos/listing.hpp"
#include "sophos/records.hpp"

namespace sophos {
class Client;
}

namespace inventory {

using std::chrono::milliseconds;

// How often the tasks run. The binary always uses the defaults; tests shorten them.
struct RefreshPeriods {
  milliseconds tenants = std::chrono::seconds(1800);      // between two tenant listings
  milliseconds firstSweep = std::chrono::seconds(10);     // from start to the first sweep
  milliseconds betweenSweeps = std::chrono::seconds(90);  // from the end of a sweep to the next
};

// Where the routines get their lists from: the vendor's API in the process, fakes in tests.
struct Listings {
  std::function<sophos::Listing<sophos::Tenant>()> tenants;
  std::function<sophos::Listing<sophos::Firewall>(const std::string& host, const std::string& tenantID)>
      firewalls;
  std::function<sophos::Listing<sophos::Endpoint>(const std::string& host, const std::string& tenantID)>
      endpoints;
  // Each open alert of the tenant, page by page, with the error of the first page that failed;
  // none: no alert is ever asked for (EXTRA_METRICS without "alerts").
  std::function<std::string(const std::string& host, const std::string& tenantID,
                            const sophos::PageVisitor<sophos::Alert>& eachPage)>
      alerts;
  // Lets go of what the listings keep for reuse, once a sweep is over (the API client's idle
  // connections and parsing buffers); none for listings that keep nothing.
  std::function<void()> releaseIdle;
};

// The paged listings of the vendor's API through `client`, which must outlive them; no alerts.
Listings apiListings(const sophos::Client& client);
// The alert listing of the vendor's API through `client`, for Listings::alerts.
decltype(Listings::alerts) apiAlertsListing(const sophos::Client& client);

// The maps a routine fills, and where it tells how its work went (nowhere when null).
struct Inventory {
  TenantsMap& tenants;
  FirewallsMap& firewalls;
  EndpointsMap& endpoints;
  Health* health = nullptr;
  // Where the tenants' alert counts go (nowhere when null).
  OpenAlerts* alerts = nullptr;
  // Told when tenants are stored and sweeps start and end (nothing when null).
  Readiness* readiness = nullptr;
  // Whether each endpoint list is stored with its posture counts (EXTRA_METRICS=posture).
  bool posture = false;
};

// The tenant refresher: lists the tenants now and then at every period until stopped. A failed listing is
// logged and the next period tries again. A listing that succeeds tells the health which tenants are listed
// before they are stored.
void routineTenants(const Inventory& inventory, const Listings& listings, milliseconds period,
                    std::stop_token stop = {});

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

// The two tasks on threads of their own, for as long as the object lives (in the process: for
// its whole life). Stopping them, or letting the object go, ends the refresher at once and the
// sweeper once a sweep under way is over, and waits for both threads to end.
class RefreshTasks {
 public:
  // Starts the refresher, then the sweeper. The maps, the health and whatever the listings
  // use must outlive the tasks.
  RefreshTasks(const Inventory& inventory, const Listings& listings, const RefreshPeriods& periods,
               size_t sweepConcurrency);
  RefreshTasks(RefreshTasks&&) = default;
  RefreshTasks& operator=(RefreshTasks&&) = default;
  ~RefreshTasks() { stop(); }

  void stop();

 private:
  std::jthread refresher_;
  std::jthread sweeper_;
};

[[nodiscard]] RefreshTasks startRefreshTasks(const Inventory& inventory, const Listings& listings,
                                             const RefreshPeriods& periods, size_t sweepConcurrency = 1);

// A duration rounded to the nearest second and written with the units h, m and s from the
// largest non-zero one down: 0s, 42s, 1m0s, 1h0m5s.
std::string formatDuration(std::chrono::nanoseconds elapsed);

}  // namespace inventory
