/*
 * Connects the alert listing to the store and the collector. Each tenant's listing gets its own
 * reader, which tallies page after page and stores the sum once the listing is complete. Until
 * then the store is not touched, so a listing cut short leaves the earlier figures standing.
 */
#include "inventory/alerts_set.hpp"

#include <string>
#include <utility>

#include "inventory/alerts_collector.hpp"

namespace inventory {
namespace {

class AlertsReader final : public ListingReader<sophos::Alert> {
 public:
  AlertsReader(OpenAlerts& store, const ListedTenant& tenant)
      : store_(store), tenantID_(tenant.id), tenantName_(tenant.name) {}

  void page(std::span<const sophos::Alert> items) override {
    for (const sophos::Alert& alert : items) tally_.add(alert);
  }
  // The tenant name is moved out, so this may run only once per reader.
  void complete() override { store_.store(tenantID_, tally_.result(std::move(tenantName_))); }

 private:
  OpenAlerts& store_;
  std::string tenantID_;
  std::string tenantName_;
  AlertTally tally_;
};

}  // namespace

std::unique_ptr<ListingReader<sophos::Alert>> AlertsSet::readAlerts(const ListedTenant& tenant) {
  return std::make_unique<AlertsReader>(alerts_, tenant);
}

void AlertsSet::tenantsListed(const std::vector<std::string>& tenantIDs) { alerts_.tenantsListed(tenantIDs); }

void AlertsSet::collectors(const StoredMaps&, std::vector<std::shared_ptr<metrics::Collector>>& out) const {
  out.push_back(std::make_shared<AlertsCollector>(alerts_));
}

}  // namespace inventory
