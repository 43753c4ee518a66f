// The tenants of the last successful tenant listing, for what is kept per tenant only while
// the tenant is listed (listing outcomes, open alerts): so that it cannot grow without bound, a
// tenant that leaves the list loses what was kept of it at that listing, and a tenant the sweep
// still visits after it left the list (the tenant map keeps it) does not bring it back. A
// failed tenant listing changes nothing.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace inventory {

class ListedTenants {
 public:
  ListedTenants() = default;
  ListedTenants(const ListedTenants&) = delete;
  ListedTenants& operator=(const ListedTenants&) = delete;

  // A listing succeeded with these tenants: every entry of `map` whose tenant ID (as
  // `tenantOf(key, value)` gives it) is not one of them goes.
  template <class Map, class TenantOf>
  void listed(const std::vector<std::string>& tenantIDs, Map& map, TenantOf tenantOf) {
    std::lock_guard guard(writing_);
    listed_ = std::unordered_set<std::string>(tenantIDs.begin(), tenantIDs.end());
    std::vector<typename Map::Key> gone;
    map.range([&](const typename Map::Key& key, const typename Map::Value& value) {
      if (!listed_.contains(tenantOf(key, *value))) gone.push_back(key);
      return true;
    });
    for (const auto& key : gone) map.erase(key);
  }

  // Runs `write` when the tenant is listed, under the same lock as listed(), so that a store and
  // the listing that drops its tenant never cross; does nothing for a tenant not listed.
  template <class Write>
  void ifListed(const std::string& tenantID, Write write) {
    std::lock_guard guard(writing_);
    if (listed_.contains(tenantID)) write();
  }

 private:
  std::mutex writing_;
  std::unordered_set<std::string> listed_;
};

}  // namespace inventory
