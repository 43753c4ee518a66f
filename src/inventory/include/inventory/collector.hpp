// The collector that turns the inventory into samples at every gathering of the registry.
//
// It holds nothing but its two descriptors and the maps it reads: every gathering reports
// what the maps hold at that moment, without calling the vendor's API or waiting for a
// refresh. Several gatherings may run it at once, beside the routines that write the maps.
#pragma once

#include <memory>
#include <vector>

#include "inventory/maps.hpp"
#include "metrics/collector.hpp"

namespace inventory {

class sophosCollector final : public metrics::Collector {
 public:
  // Reads the given maps, which must outlive the collector.
  sophosCollector(const FirewallsMap& firewalls, const EndpointsMap& endpoints);

  // Gives firewallsUp, then endpointsStatus.
  void Describe(std::vector<const metrics::Desc*>& out) const override;
  // One sample per stored firewall, then eight per stored tenant name.
  void Collect(metrics::SampleSink& out) const override;
  // Moves with every change of either map, so that the page keeps the two families between
  // sweeps that changed nothing.
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc firewallsUp;
  const metrics::Desc endpointsStatus;

 private:
  void collectFirewalls(metrics::SampleSink& out) const;
  void collectEndpoints(metrics::SampleSink& out) const;

  const FirewallsMap& firewalls_;
  const EndpointsMap& endpoints_;
};

}  // namespace inventory
