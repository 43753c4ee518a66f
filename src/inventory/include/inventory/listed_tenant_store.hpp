// What an extra set keeps per tenant under the tenant's ID, for the tenants of the last
// successful tenant listing only.
//
// A store replaces the tenant's value whole. A tenant that leaves the list loses its value at
// that listing, and a tenant the sweep still visits after it left the list (the tenant map keeps
// it) does not bring it back. A failed tenant listing changes nothing. Keyed by ID, so that two
// tenants with one name never clash.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "inventory/concurrent_map.hpp"
#include "inventory/maps.hpp"

namespace inventory {

template <class V>
class ListedTenantStore {
 public:
  // Under the tenant's ID. Storing the same value again is no change.
  using Map = ConcurrentMap<std::string, V, 32, std::hash<std::string>, SameRecord>;

  ListedTenantStore() = default;
  ListedTenantStore(const ListedTenantStore&) = delete;
  ListedTenantStore& operator=(const ListedTenantStore&) = delete;

  // A tenant listing succeeded with these tenants: values of any other tenant go, and from now
  // on only these tenants' values are kept.
  void tenantsListed(const std::vector<std::string>& tenantIDs) {
    std::lock_guard guard(writing_);
    listed_ = std::unordered_set<std::string>(tenantIDs.begin(), tenantIDs.end());
    std::vector<std::string> gone;
    tenants_.range([&](const std::string& id, const typename Map::Value&) {
      if (!listed_.contains(id)) gone.push_back(id);
      return true;
    });
    for (const std::string& id : gone) tenants_.erase(id);
  }
  // A listing of a listed tenant completed with this value (ignored for a tenant not listed).
  void store(const std::string& tenantID, V value) {
    std::lock_guard guard(writing_);
    if (!listed_.contains(tenantID)) return;
    tenants_.store(tenantID, std::move(value));
  }

  const Map& tenants() const { return tenants_; }
  // Grows with every change of what tenants() holds; never goes back.
  std::uint64_t version() const { return tenants_.version(); }

 private:
  // Writers take it, so that a store and the tenant listing that drops its tenant never cross.
  // Scrapes do not.
  std::mutex writing_;
  std::unordered_set<std::string> listed_;
  Map tenants_;
};

}  // namespace inventory
