// What the status page tells of each tenant beyond the health's outcomes: the tenants of the
// last successful tenant listing as it gave them (a failed firewall or endpoint listing takes a
// tenant out of the tenant map, and the page must still show it), and each listing's last
// attempt: whether it stored, when it last stored and last failed, the failure's text, and
// whether that failure was a 403.
//
// The refresh routines write it as they work; a status request copies it under one short
// lock. Like the health's outcomes, attempts are kept for the listed tenants only.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/health.hpp"
#include "sophos/records.hpp"

namespace inventory {

class ListingAttempts {
 public:
  using Time = std::chrono::system_clock::time_point;

  struct Tenant {
    std::string id;
    std::string name;
    std::string apiHost;
  };
  struct Attempt {
    bool ended = false;   // an attempt has ended
    bool stored = false;  // the last one stored
    std::optional<Time> lastSuccess;
    std::optional<Time> lastFailure;
    std::string error;  // the last failure's text, cut to a few hundred characters
    bool forbidden = false;
  };
  // By TenantListing.
  using TenantAttempts = std::array<Attempt, 3>;

  ListingAttempts() = default;
  ListingAttempts(const ListingAttempts&) = delete;
  ListingAttempts& operator=(const ListingAttempts&) = delete;

  // A tenant listing succeeded with these tenants: they replace the last ones, and attempts of
  // any other tenant go.
  void tenantsListed(const std::vector<sophos::Tenant>& tenants);
  // A listing of a listed tenant was stored, or failed with this error (ignored for a tenant not
  // listed).
  void stored(TenantListing listing, const std::string& tenantID, Time at);
  void failed(TenantListing listing, const std::string& tenantID, Time at, std::string_view error);

  struct Copy {
    std::shared_ptr<const std::vector<Tenant>> tenants;        // in listing order; null before any listing
    std::unordered_map<std::string, TenantAttempts> attempts;  // by tenant ID
  };
  Copy copy() const;

 private:
  TenantAttempts* attemptsOf(const std::string& tenantID);

  mutable std::mutex lock_;
  std::shared_ptr<const std::vector<Tenant>> tenants_;
  std::unordered_map<std::string, TenantAttempts> attempts_;
};

}  // namespace inventory
