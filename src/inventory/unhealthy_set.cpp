/*
 * Keeps each tenant's unhealthy endpoints, gathered while a listing is read page by page.
 * readEndpoints hands out a reader that tallies every page and stores its result only on
 * completion, so an unfinished listing leaves the tenant's earlier entry untouched.
 */
#include "inventory/unhealthy_set.hpp"

#include <utility>

#include "inventory/unhealthy_collector.hpp"

namespace inventory {
namespace {

// Refers to the set it was made by, which must outlive it, but owns copies of the tenant's id and
// name.
class UnhealthyReader final : public ListingReader<sophos::Endpoint> {
 public:
  UnhealthyReader(UnhealthySet& set, const ListedTenant& tenant, std::size_t cap)
      : set_(set), tenantID_(tenant.id), tenantName_(tenant.name), tally_(cap) {}

  void page(std::span<const sophos::Endpoint> items) override { tally_.add(items); }
  // Ends the reader's use: the name is moved out, so a second call would not store it again.
  void complete() override { set_.store(tenantID_, {std::move(tenantName_), tally_.result()}); }

 private:
  UnhealthySet& set_;
  std::string tenantID_;
  std::string tenantName_;
  UnhealthyTally tally_;
};

}  // namespace

std::unique_ptr<ListingReader<sophos::Endpoint>> UnhealthySet::readEndpoints(
    const ListedTenant& tenant, std::chrono::system_clock::time_point) {
  return std::make_unique<UnhealthyReader>(*this, tenant, cap_);
}

void UnhealthySet::tenantsListed(const std::vector<std::string>& tenantIDs) {
  listed_.listed(tenantIDs, tenants_,
                 [](const std::string& id, const TenantUnhealthy&) -> const std::string& { return id; });
}

void UnhealthySet::store(const std::string& tenantID, TenantUnhealthy unhealthy) {
  listed_.ifListed(tenantID, [&] { tenants_.store(tenantID, std::move(unhealthy)); });
}

void UnhealthySet::collectors(const StoredMaps&,
                              std::vector<std::shared_ptr<metrics::Collector>>& out) const {
  out.push_back(std::make_shared<UnhealthyCollector>(tenants_));
}

}  // namespace inventory
