// The extra set "alerts" (EXTRA_METRICS=alerts): each tenant's open alerts, counted page by page
// from its own alert listing, and their families.
#pragma once

#include <memory>
#include <vector>

#include "inventory/alerts.hpp"
#include "inventory/extra_sets.hpp"

namespace inventory {

class AlertsSet final : public ExtraSet {
 public:
  std::unique_ptr<ListingReader<sophos::Alert>> readAlerts(const ListedTenant& tenant) override;
  void tenantsListed(const std::vector<std::string>& tenantIDs) override;
  void collectors(const StoredMaps& maps,
                  std::vector<std::shared_ptr<metrics::Collector>>& out) const override;

  const OpenAlerts& openAlerts() const { return alerts_; }

 private:
  OpenAlerts alerts_;
};

}  // namespace inventory
