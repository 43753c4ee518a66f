// Each tenant's open alerts as the inventory keeps them: counts only. An alert listing's pages
// are counted as they arrive and let go, so what is kept grows with the number of distinct
// categories, products and severities, never with the number of alerts.
//
// A listing that completes replaces the tenant's counts whole (a tenant without open alerts
// then has none); one that fails changes nothing. Counts are kept under the tenant's ID, so
// that two tenants with one name never clash, and only for the tenants of the last successful
// tenant listing (listed_tenants.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "inventory/concurrent_map.hpp"
#include "inventory/listed_tenants.hpp"
#include "inventory/maps.hpp"
#include "sophos/records.hpp"

namespace inventory {

// A missing or empty category, product or severity is counted as "unknown" (labelOrUnknown).
// Open alerts with one category, product and severity.
struct AlertCount {
  std::string category;
  std::string product;
  std::string severity;
  std::uint64_t count = 0;
  bool operator==(const AlertCount&) const = default;
};

// The earliest time at which an open alert of a severity was raised, of those that say when.
struct OldestAlert {
  std::string severity;
  double raisedAt = 0;  // Unix seconds, with the fraction
  bool operator==(const OldestAlert&) const = default;
};

// A tenant's open alerts as of its last complete listing.
struct TenantAlerts {
  std::string tenantName;           // as the sweep knew it then
  std::vector<AlertCount> open;     // only combinations that occur, by category, product, severity
  std::vector<OldestAlert> oldest;  // only severities that occur with a raise time, by severity
  bool operator==(const TenantAlerts&) const = default;
};

// Counts alerts one at a time; holds only the counts.
class AlertTally {
 public:
  void add(const sophos::Alert& alert);
  TenantAlerts result(std::string tenantName) const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // category, product, severity
  struct Instant {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    auto operator<=>(const Instant&) const = default;
  };
  std::map<Key, std::uint64_t, std::less<>> counts_;
  std::map<std::string, Instant, std::less<>> oldest_;
};

class OpenAlerts {
 public:
  // Under the tenant's ID. Storing the same counts again is no change.
  using Map = ConcurrentMap<std::string, TenantAlerts, 32, std::hash<std::string>, SameRecord>;

  OpenAlerts() = default;
  OpenAlerts(const OpenAlerts&) = delete;
  OpenAlerts& operator=(const OpenAlerts&) = delete;

  // A tenant listing succeeded with these tenants: counts of any other tenant go, and from
  // now on only these tenants' counts are kept.
  void tenantsListed(const std::vector<std::string>& tenantIDs);
  // The alert listing of a listed tenant completed with these counts (ignored for a tenant
  // not listed).
  void store(const std::string& tenantID, TenantAlerts alerts);

  const Map& tenants() const { return tenants_; }
  // Grows with every change of what tenants() holds; never goes back.
  std::uint64_t version() const { return tenants_.version(); }

 private:
  ListedTenants listed_;  // writers only: scrapes read the map
  Map tenants_;
};

}  // namespace inventory
