// Made-up estates for the inventory tests: records whose fields all derive from an index and
// a generation, so that a reader can tell whether what it sees is whole and belongs to the
// key it was found under.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inventory/collector.hpp"
#include "inventory/endpoint_counts.hpp"
#include "inventory/maps.hpp"
#include "metrics/registry.hpp"
#include "sophos/records.hpp"

namespace testsupport {

inline std::string numbered(const char* prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

inline std::string firewallID(int i) { return numbered("fw-", i); }
inline std::string tenantName(int i) { return numbered("tenant-", i); }

// The firewall of index i as stored at a generation: its serial and firmware carry the
// generation, and it is connected on odd generations.
inline sophos::Firewall makeFirewall(int i, int generation) {
  sophos::Firewall firewall;
  firewall.ID = sophos::Text(firewallID(i));
  firewall.Name = sophos::Text(numbered("name-", i));
  firewall.SerialNumber = sophos::Text(numbered("SN", i) + numbered("-g", generation));
  firewall.FirmwareVersion = sophos::Text(numbered("g", generation));
  firewall.Tenant.Name = sophos::Text(tenantName(i));
  firewall.Status.Connected = generation % 2 == 1;
  return firewall;
}

// Checks the label values and value of one firewall sample against each other.
inline void checkFirewallLabels(const std::string& name, const std::string& serial,
                                const std::string& version, const std::string& tenant, double value) {
  ASSERT_EQ(name.rfind("name-", 0), 0u) << name;
  const int i = std::stoi(name.substr(5));
  ASSERT_EQ(version.rfind('g', 0), 0u) << version;
  const int generation = std::stoi(version.substr(1));
  EXPECT_EQ(serial, numbered("SN", i) + numbered("-g", generation));
  EXPECT_EQ(tenant, tenantName(i));
  EXPECT_EQ(value, generation % 2 == 1 ? 1.0 : 0.0) << name;
}

inline void checkFirewallEntry(const std::string& key, const inventory::StoredFirewall& firewall) {
  EXPECT_EQ(firewall.ID, key);
  EXPECT_EQ(firewall.Name, "name-" + key.substr(3));
  checkFirewallLabels(firewall.Name.str(), firewall.SerialNumber.str(), firewall.FirmwareVersion.str(),
                      firewall.Tenant.Name.str(), firewall.Status.Connected ? 1 : 0);
}

inline const char* const kHealths[] = {"good", "bad", "suspicious", "", "Good"};

// Tenant i's endpoint list at a generation: its length and the health of its endpoints
// change with the generation; every endpoint names the tenant and carries the generation.
inline std::vector<sophos::Endpoint> makeEndpointList(int i, int generation) {
  std::vector<sophos::Endpoint> list((i + generation) % 9);
  for (std::size_t k = 0; k < list.size(); ++k) {
    sophos::Endpoint& endpoint = list[k];
    endpoint.ID = sophos::Text(numbered("ep-", static_cast<int>(k)));
    endpoint.Type = sophos::Text(k % 3 == 0 ? "server" : "computer");
    endpoint.Health.Overall = sophos::Text(kHealths[(k + static_cast<std::size_t>(generation)) % 5]);
    endpoint.Tenant.Name = sophos::Text(tenantName(i));
    endpoint.Hostname = sophos::Text(numbered("g", generation));
  }
  return list;
}

// What is stored under tenant i's name must be the counts of one whole list of that tenant:
// of some generation (the lists repeat every 45 generations: 9 lengths, 5 healths).
inline void checkEndpointEntry(const std::string& key, const inventory::TenantEndpoints& stored) {
  const int i = std::stoi(key.substr(7));
  for (int generation = 0; generation < 45; ++generation) {
    if (stored.counts() == inventory::countEndpoints(makeEndpointList(i, generation))) return;
  }
  ADD_FAILURE() << key << ": counts of no whole list of the tenant";
}

// A collector over the given maps, which must outlive it, ready to be registered.
inline std::shared_ptr<inventory::sophosCollector> newSophosCollector(
    const inventory::FirewallsMap& firewalls, const inventory::EndpointsMap& endpoints) {
  return std::make_shared<inventory::sophosCollector>(firewalls, endpoints);
}

// Maps of a test's own and a registry that holds only the collector over them.
struct CollectedInventory {
  inventory::FirewallsMap firewalls;
  inventory::EndpointsMap endpoints;
  metrics::Registry registry;
};

// Made on the heap: ThreadSanitizer learns when heap memory is freed, but not when a stack
// frame's mutexes die, and the locks of one test's maps reused at the same stack addresses
// by the next test would look to it like a lock-order cycle.
inline std::unique_ptr<CollectedInventory> newCollectedInventory() {
  auto made = std::make_unique<CollectedInventory>();
  EXPECT_EQ(made->registry.Register(newSophosCollector(made->firewalls, made->endpoints)), "");
  return made;
}

}  // namespace testsupport
