/*
 * Exposes the stored alert summaries as two gauge families: the number open per category, product
 * and severity, and the time the oldest of each severity was raised. Collect() sends what
 * OpenAlerts holds and asks the API for nothing.
 */
#include "inventory/alerts_collector.hpp"

#include <string>

namespace inventory {

AlertsCollector::AlertsCollector(const OpenAlerts& alerts)
    : alertsOpen{"sophos_alerts_open",
                 "Open alerts of the tenant by category, product and severity, as of its last complete "
                 "alert listing.",
                 {"category", "product", "severity", "tenant", "tenant_id"}},
      oldestRaised{"sophos_alerts_oldest_raised_timestamp_seconds",
                   "Unix time at which the oldest open alert of the tenant of that severity was raised.",
                   {"severity", "tenant", "tenant_id"}},
      alerts_(alerts) {}

void AlertsCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  out.push_back(&alertsOpen);
  out.push_back(&oldestRaised);
}

// Label values must follow the order of the names given in the constructor, since they are matched
// by position. A tenant whose summary is empty sends no sample, not a zero.
void AlertsCollector::Collect(metrics::SampleSink& out) const {
  alerts_.tenants().range([&](const std::string& tenantID, const OpenAlerts::Map::Value& tenant) {
    for (const AlertCount& open : tenant->open) {
      out.Gauge(alertsOpen, {open.category, open.product, open.severity, tenant->tenantName, tenantID},
                static_cast<double>(open.count));
    }
    for (const OldestAlert& oldest : tenant->oldest) {
      out.Gauge(oldestRaised, {oldest.severity, tenant->tenantName, tenantID}, oldest.raisedAt);
    }
    // Returning true goes on to the next tenant.
    return true;
  });
}

// The store's own version is passed on, as the samples are built from nothing else.
std::optional<std::uint64_t> AlertsCollector::ChangeVersion() const { return alerts_.version(); }

}  // namespace inventory
