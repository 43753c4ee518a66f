// Readers and writers on the inventory maps at once. Every value a reader sees must be whole
// and belong to the key it was found under; run under ThreadSanitizer to catch data races.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "estate_fixture.hpp"
#include "inventory/maps.hpp"

namespace {

using inventory_test::checkEndpointEntry;
using inventory_test::checkFirewallEntry;
using inventory_test::makeEndpointList;
using inventory_test::makeFirewall;

constexpr int kKeys = 2000;
constexpr int kMinRounds = 2;
// Writers keep going until readers have finished this many ranges, so that ranges and
// writes overlap however the threads are scheduled.
constexpr int kMinRanges = 20;

// Stores every key round after round, a new generation each time, and erases every seventh
// key right after storing it, so that for such a key every writer's last word is an erase.
void churn(inventory::FirewallsMap& firewalls, inventory::EndpointsMap& endpoints, int writer,
           const std::atomic<int>& ranges) {
  for (int round = 1; round <= kMinRounds || ranges.load() < kMinRanges; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      const int generation = round * 10 + writer;
      firewalls.store(inventory_test::firewallID(i), makeFirewall(i, generation));
      endpoints.store(inventory_test::tenantName(i),
                      inventory::TenantEndpoints::from(makeEndpointList(i, generation)));
      if (i % 7 == 0) {
        firewalls.erase(inventory_test::firewallID(i));
        endpoints.erase(inventory_test::tenantName(i));
      }
    }
  }
}

TEST(InventoryConcurrency, RangesSeeWholeValuesWhileWritersStoreAndErase) {
  inventory::FirewallsMap firewalls;
  inventory::EndpointsMap endpoints;
  std::atomic<bool> writing{true};
  std::atomic<long> visited{0};
  std::atomic<int> ranges{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // Keeps ranging until the writers are done, then once more over the settled maps.
      bool last = false;
      while (!last) {
        last = !writing.load();
        long seen = 0;
        firewalls.range([&](const std::string& key, const inventory::FirewallsMap::Value& value) {
          checkFirewallEntry(key, *value);
          ++seen;
          return true;
        });
        endpoints.range([&](const std::string& key, const inventory::EndpointsMap::Value& value) {
          checkEndpointEntry(key, *value);
          ++seen;
          return true;
        });
        visited += seen;
        ++ranges;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back(churn, std::ref(firewalls), std::ref(endpoints), w, std::cref(ranges));
  }
  for (auto& t : writers) t.join();
  writing = false;
  for (auto& t : readers) t.join();

  EXPECT_GT(visited.load(), 0);
  // Whatever the interleaving, the last thing done to a key decides whether it is there.
  for (int i = 0; i < kKeys; ++i) {
    const bool erasedLast = i % 7 == 0;
    EXPECT_EQ(firewalls.load(inventory_test::firewallID(i)) == nullptr, erasedLast) << i;
    EXPECT_EQ(endpoints.load(inventory_test::tenantName(i)) == nullptr, erasedLast) << i;
  }
}

}  // namespace
