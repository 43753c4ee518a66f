// Readers and writers on the inventory maps at once. Every value a reader sees must be whole
// and belong to the key it was found under; run under ThreadSanitizer to catch data races.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "inventory/collector.hpp"
#include "inventory/maps.hpp"
#include "metrics/registry.hpp"
#include "support/estate.hpp"
#include "support/text_page.hpp"

namespace {

using testsupport::checkEndpointEntry;
using testsupport::checkFirewallEntry;
using testsupport::makeEndpointList;
using testsupport::makeFirewall;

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
      firewalls.store(testsupport::firewallID(i), makeFirewall(i, generation));
      endpoints.store(testsupport::tenantName(i),
                      inventory::TenantEndpoints::from(makeEndpointList(i, generation)));
      if (i % 7 == 0) {
        firewalls.erase(testsupport::firewallID(i));
        endpoints.erase(testsupport::tenantName(i));
      }
    }
  }
}

TEST(InventoryConcurrency, RangesSeeWholeValuesWhileWritersStoreAndErase) {
  auto inventory = testsupport::newCollectedInventory();
  inventory::FirewallsMap& firewalls = inventory->firewalls;
  inventory::EndpointsMap& endpoints = inventory->endpoints;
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
    EXPECT_EQ(firewalls.load(testsupport::firewallID(i)) == nullptr, erasedLast) << i;
    EXPECT_EQ(endpoints.load(testsupport::tenantName(i)) == nullptr, erasedLast) << i;
  }
}

std::string labelValue(const metrics::Sample& sample, std::string_view name) {
  for (const metrics::LabelPair& label : sample.labels) {
    if (label.name == name) return std::string(label.value);
  }
  ADD_FAILURE() << "no label " << name;
  return "";
}

// Checks one gathering of the collector: no rejected sample, every firewall sample whole,
// eight samples for every tenant seen.
void checkGathering(const metrics::Gathering& gathering) {
  EXPECT_TRUE(gathering.errors().empty()) << gathering.errors().front();
  for (const metrics::Family& family : gathering.families()) {
    if (family.name == "sophos_firewall_up") {
      for (const metrics::Sample& sample : family.samples) {
        testsupport::checkFirewallLabels(labelValue(sample, "name"), labelValue(sample, "serial"),
                                         labelValue(sample, "version"), labelValue(sample, "tenant"),
                                         sample.value);
      }
    } else if (family.name == "sophos_endpoints_status") {
      std::map<std::string, int> samplesPerTenant;
      for (const metrics::Sample& sample : family.samples) ++samplesPerTenant[labelValue(sample, "tenant")];
      for (const auto& [tenant, count] : samplesPerTenant) EXPECT_EQ(count, 8) << tenant;
    } else {
      ADD_FAILURE() << "unexpected family " << family.name;
    }
  }
}

TEST(InventoryConcurrency, ScrapesWhileWritersStoreAndErase) {
  auto inventory = testsupport::newCollectedInventory();
  inventory::FirewallsMap& firewalls = inventory->firewalls;
  inventory::EndpointsMap& endpoints = inventory->endpoints;
  const metrics::Registry& registry = inventory->registry;
  std::atomic<bool> writing{true};
  std::atomic<int> scrapes{0};

  std::vector<std::thread> scrapers;
  for (int r = 0; r < 2; ++r) {
    scrapers.emplace_back([&] {
      bool last = false;
      while (!last) {
        last = !writing.load();
        metrics::Gathering gathering = registry.Gather();
        checkGathering(gathering);
        // The text writer reads the gathering too; it must not trip over what writers do.
        EXPECT_EQ(testsupport::textPage(gathering).empty(), gathering.families().empty());
        ++scrapes;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back(churn, std::ref(firewalls), std::ref(endpoints), w, std::cref(scrapes));
  }
  for (auto& t : writers) t.join();
  writing = false;
  for (auto& t : scrapers) t.join();

  // Settled: every key that was not erased last is on the page, each firewall once.
  metrics::Gathering settled = registry.Gather();
  checkGathering(settled);
  std::size_t expectedFirewalls = 0;
  for (int i = 0; i < kKeys; ++i) expectedFirewalls += i % 7 != 0;
  ASSERT_EQ(settled.families().size(), 2u);
  EXPECT_EQ(settled.families()[0].samples.size(), expectedFirewalls * 8);
  EXPECT_EQ(settled.families()[1].samples.size(), expectedFirewalls);
}

}  // namespace
