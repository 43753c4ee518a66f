// Each tenant's open alerts as the inventory keeps them: counts only. An alert listing's pages
// are counted as they arrive and let go, so what is kept grows with the number of distinct
// categories, products and severities, never with the number of alerts.
//
// A listing that completes replaces the tenant's counts whole (a tenant without open alerts
// then has none); one that fails changes nothing. Counts are kept under the tenant's ID, so
// that two tenants with one name never clash, and only for the tenants of the last successful
// tenant listing: a tenant that leaves the list loses its counts at that listing, and a tenant
// the sweep still visits after it left the list (the tenant map keeps it) does not bring them
// back. A failed tenant listing changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "inventory/listed_tenant_store.hpp"
#include "sophos/records.hpp"

namespace inventory {

// What a missing or empty category, product or severity is counted under.
inline constexpr std::string_view kUnknownAlertValue = "unknown";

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

// Each listed tenant's open alerts, under its ID.
using OpenAlerts = ListedTenantStore<TenantAlerts>;

}  // namespace inventory
