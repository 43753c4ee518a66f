// The posture families (EXTRA_METRICS=posture): what each tenant's endpoints and firewalls
// look like beyond sophos_endpoints_status and sophos_firewall_up, from the same maps.
//
// EndpointPostureCollector reads the posture counts kept of each tenant's endpoint listing, for
// the same tenants and kinds as sophos_endpoints_status. FirewallPostureCollector reads the
// stored firewalls, one sample per firewall and family, labelled as sophos_firewall_up is.
// They are two collectors because their inputs change apart: the endpoints' ages move at
// every sweep, the firewalls seldom, and the page keeps each one's families until its own
// input changes.
#pragma once

#include <memory>
#include <vector>

#include "inventory/maps.hpp"
#include "inventory/posture_set.hpp"
#include "metrics/collector.hpp"

namespace inventory {

class EndpointPostureCollector final : public metrics::Collector {
 public:
  // Reads the given counts, which must outlive the collector.
  explicit EndpointPostureCollector(const PostureMap& tenants);

  void Describe(std::vector<const metrics::Desc*>& out) const override;
  // Every sample below for each tenant's counts (products: only the combinations that occur).
  void Collect(metrics::SampleSink& out) const override;
  // Moves with the posture counts alone.
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc threatsStatus;             // status, tenant, type: 8 per tenant
  const metrics::Desc servicesStatus;            // status, tenant, type: 8 per tenant
  const metrics::Desc tamperProtectionDisabled;  // tenant, type: 2 per tenant
  const metrics::Desc isolated;                  // tenant, type: 2 per tenant
  const metrics::Desc lastSeenAge;               // histogram; tenant, type: 2 per tenant
  const metrics::Desc products;                  // code, status, tenant, version

 private:
  const PostureMap& tenants_;
};

class FirewallPostureCollector final : public metrics::Collector {
 public:
  // Reads the given map, which must outlive the collector.
  explicit FirewallPostureCollector(const FirewallsMap& firewalls);

  void Describe(std::vector<const metrics::Desc*>& out) const override;
  // For each stored firewall: its info and suspended samples, and its status change time
  // when it has one.
  void Collect(metrics::SampleSink& out) const override;
  // Moves with every change of a stored firewall.
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc info;           // name, serial, tenant and five texts of the record
  const metrics::Desc suspended;      // name, serial, tenant
  const metrics::Desc statusChanged;  // name, serial, tenant

 private:
  const FirewallsMap& firewalls_;
};

}  // namespace inventory
