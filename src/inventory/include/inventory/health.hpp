// How the exporter's own work goes: its sweeps, and each tenant's listings as last attempted.
//
// The refresh routines write it as they work; the health collector reads it at scrapes. A
// scrape only reads values: the sweep figures under one small lock, the listing outcomes from
// a concurrent map whose snapshots a range shares.
//
// Listing outcomes are kept only for the tenants of the last successful tenant listing
// (listed_tenants.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/concurrent_map.hpp"
#include "inventory/listed_tenants.hpp"
#include "inventory/maps.hpp"
#include "inventory/readings.hpp"

namespace inventory {

// The listings a sweep makes of every tenant: firewalls and endpoints always, open alerts when
// EXTRA_METRICS names them.
enum class TenantListing { firewalls, endpoints, alerts };

// "firewalls", "endpoints" or "alerts".
std::string_view listingName(TenantListing listing);

// A tenant's listing as last attempted.
struct ListingOutcome {
  std::string tenantID;
  std::string tenantName;  // as the sweep knew it then
  TenantListing listing = TenantListing::firewalls;
  bool stored = false;               // the last attempt was stored; else it was refused
  std::optional<double> lastStored;  // Unix seconds of the last attempt that was stored
  bool operator==(const ListingOutcome&) const = default;
};

class Health {
 public:
  // Under the listing's name and the tenant's ID.
  using Outcomes = ConcurrentMap<std::string, ListingOutcome, 32, std::hash<std::string>, SameRecord>;

  struct Sweeps {
    std::uint64_t completed = 0;
    double lastEnd = 0;       // Unix seconds at which the last completed sweep ended
    double lastDuration = 0;  // its wall time in seconds
  };

  Health() = default;
  Health(const Health&) = delete;
  Health& operator=(const Health&) = delete;

  // A tenant listing succeeded with these tenants: outcomes of any other tenant go, and from
  // now on only these tenants' outcomes are kept.
  void tenantsListed(const std::vector<std::string>& tenantIDs);
  // A listing of a listed tenant was stored at `at` (ignored for a tenant not listed).
  void listingStored(TenantListing listing, const std::string& tenantID, const std::string& tenantName,
                     std::chrono::system_clock::time_point at);
  // A listing of a listed tenant was refused (403, or an answer that could not be decoded);
  // its last store stays as it was.
  void listingRefused(TenantListing listing, const std::string& tenantID, const std::string& tenantName);
  // A sweep ended at `end` (wall clock) after `took` (measured on a steady clock).
  void sweepDone(std::chrono::system_clock::time_point end, std::chrono::nanoseconds took);

  Sweeps sweeps() const;
  const Outcomes& outcomes() const { return outcomes_; }

  // Grows with every change of what sweeps() or outcomes() give; never goes back. It moves
  // after the change is in place, as Collector::ChangeVersion needs.
  std::uint64_t version() const {
    return sweepsVersion_.load(std::memory_order_acquire) + outcomes_.version();
  }

 private:
  void record(TenantListing listing, const std::string& tenantID, const std::string& tenantName,
              std::optional<double> storedAt);

  ListedTenants listed_;  // writers only: scrapes read the outcomes
  Outcomes outcomes_;

  mutable std::mutex sweepsLock_;
  Sweeps sweeps_;
  std::atomic<std::uint64_t> sweepsVersion_{0};
};

}  // namespace inventory
