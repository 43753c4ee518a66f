#include "inventory/unhealthy_set.hpp"

#include <utility>

#include "inventory/unhealthy_collector.hpp"

namespace inventory {
namespace {

class UnhealthyReader final : public ListingReader<sophos::Endpoint> {
 public:
  UnhealthyReader(UnhealthyStore& store, const ListedTenant& tenant, std::size_t cap)
      : store_(store), tenantID_(tenant.id), tenantName_(tenant.name), tally_(cap) {}

  void page(std::span<const sophos::Endpoint> items) override { tally_.add(items); }
  void complete() override { store_.store(tenantID_, {std::move(tenantName_), tally_.result()}); }

 private:
  UnhealthyStore& store_;
  std::string tenantID_;
  std::string tenantName_;
  UnhealthyTally tally_;
};

}  // namespace

std::unique_ptr<ListingReader<sophos::Endpoint>> UnhealthySet::readEndpoints(
    const ListedTenant& tenant, std::chrono::system_clock::time_point) {
  return std::make_unique<UnhealthyReader>(tenants_, tenant, cap_);
}

void UnhealthySet::tenantsListed(const std::vector<std::string>& tenantIDs) {
  tenants_.tenantsListed(tenantIDs);
}

void UnhealthySet::collectors(const StoredMaps&,
                              std::vector<std::shared_ptr<metrics::Collector>>& out) const {
  out.push_back(std::make_shared<UnhealthyCollector>(tenants_));
}

}  // namespace inventory
