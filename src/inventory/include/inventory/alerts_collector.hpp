// The open alerts on the page: per tenant, how many by category, product and severity, and
// when the oldest of each severity was raised. Registered only when EXTRA_METRICS names
// "alerts". It follows the counts' change version, so that between changes the page keeps
// its families encoded.
#pragma once

#include <memory>
#include <vector>

#include "inventory/alerts.hpp"
#include "metrics/collector.hpp"

namespace inventory {

class AlertsCollector final : public metrics::Collector {
 public:
  // Reads the given counts, which must outlive the collector.
  explicit AlertsCollector(const OpenAlerts& alerts);

  void Describe(std::vector<const metrics::Desc*>& out) const override;
  void Collect(metrics::SampleSink& out) const override;
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc alertsOpen;
  const metrics::Desc oldestRaised;

 private:
  const OpenAlerts& alerts_;
};

}  // namespace inventory
