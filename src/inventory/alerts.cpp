/*
 * Sums up a tenant's alerts and keeps the result per tenant. An AlertTally takes alerts one at a
 * time and result() turns its maps into flat lists; OpenAlerts then stores those under the
 * tenant's ID, subject to the list of tenants it was last given.
 */
#include "inventory/alerts.hpp"

#include <utility>

#include "inventory/readings.hpp"

namespace inventory {

void AlertTally::add(const sophos::Alert& alert) {
  const std::string_view severity = labelOrUnknown(alert.Severity);
  const auto key = std::make_tuple(labelOrUnknown(alert.Category), labelOrUnknown(alert.Product), severity);
  if (auto found = counts_.find(key); found != counts_.end()) {
    ++found->second;
  } else {
    // Owned strings are built only for a combination not met before; a repeat just raises its
    // count.
    counts_.emplace(Key(std::get<0>(key), std::get<1>(key), std::get<2>(key)), 1);
  }
  // An alert without a raise time is counted but cannot be the oldest, so a severity may have a
  // count and no oldest time.
  if (alert.RaisedAt.IsZero()) return;
  const Instant raised{alert.RaisedAt.UnixSeconds, alert.RaisedAt.Nanoseconds};
  if (auto found = oldest_.find(severity); found == oldest_.end()) {
    oldest_.emplace(std::string(severity), raised);
  } else if (raised < found->second) {
    found->second = raised;
  }
}

TenantAlerts AlertTally::result(std::string tenantName) const {
  TenantAlerts out;
  out.tenantName = std::move(tenantName);
  out.open.reserve(counts_.size());
  for (const auto& [key, count] : counts_) {
    out.open.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
  }
  out.oldest.reserve(oldest_.size());
  for (const auto& [severity, raised] : oldest_) {
    out.oldest.push_back({severity, unixSeconds(raised.seconds, raised.nanoseconds)});
  }
  return out;
}

void OpenAlerts::tenantsListed(const std::vector<std::string>& tenantIDs) {
  listed_.listed(tenantIDs, tenants_,
                 [](const std::string& id, const TenantAlerts&) -> const std::string& { return id; });
}

void OpenAlerts::store(const std::string& tenantID, TenantAlerts alerts) {
  // The alerts are moved inside the callback, so they are given up only if ifListed() runs it.
  listed_.ifListed(tenantID, [&] { tenants_.store(tenantID, std::move(alerts)); });
}

}  // namespace inventory
