// The unhealthy endpoints on the page (EXTRA_METRICS=unhealthy): one info sample per listed
// endpoint of each tenant, and per tenant how many the cap left out. It follows the store's
// change version, so that between changes the page keeps its families encoded.
#pragma once

#include <memory>
#include <vector>

#include "inventory/unhealthy_set.hpp"
#include "metrics/collector.hpp"

namespace inventory {

class UnhealthyCollector final : public metrics::Collector {
 public:
  // Reads the given store, which must outlive the collector.
  explicit UnhealthyCollector(const UnhealthyMap& tenants);

  void Describe(std::vector<const metrics::Desc*>& out) const override;
  // For each tenant with a stored endpoint listing: an info sample per listed endpoint, and
  // the number unlisted (0 included).
  void Collect(metrics::SampleSink& out) const override;
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc info;      // endpoint_id, health, hostname, services, tenant, tenant_id, threats, type
  const metrics::Desc unlisted;  // tenant, tenant_id

 private:
  const UnhealthyMap& tenants_;
};

}  // namespace inventory
