// The exporter's own work on its page: is the data fresh, and is the work succeeding?
//
// HealthCollector reports the sweeps, the size of the tenant list and each listed tenant's
// listings. ApiCallsCollector reports the calls to the vendor's API (a handful of samples,
// copied under one small lock). Both follow a change version, so that between changes (the
// pause between sweeps) the page keeps their families encoded.
#pragma once

#include <memory>
#include <vector>

#include "inventory/api_calls.hpp"
#include "inventory/health.hpp"
#include "inventory/maps.hpp"
#include "metrics/collector.hpp"

namespace inventory {

class HealthCollector final : public metrics::Collector {
 public:
  // Reads the given health and tenant map, which must outlive the collector.
  HealthCollector(const Health& health, const TenantsMap& tenants);

  void Describe(std::vector<const metrics::Desc*>& out) const override;
  void Collect(metrics::SampleSink& out) const override;
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc sweepsTotal;
  const metrics::Desc lastSweepTimestamp;
  const metrics::Desc lastSweepDuration;
  const metrics::Desc tenantCount;
  const metrics::Desc listingUp;
  const metrics::Desc listingLastSuccess;

 private:
  const Health& health_;
  const TenantsMap& tenants_;
};

class ApiCallsCollector final : public metrics::Collector {
 public:
  // Reads the given tallies, which must outlive the collector.
  explicit ApiCallsCollector(const ApiCalls& calls);

  void Describe(std::vector<const metrics::Desc*>& out) const override;
  void Collect(metrics::SampleSink& out) const override;
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc requests;
  const metrics::Desc durations;

 private:
  const ApiCalls& calls_;
};

}  // namespace inventory
