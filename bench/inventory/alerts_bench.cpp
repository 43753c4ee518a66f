// Memory for open alerts: a sweep lists one tenant's N alerts in pages of 100 (each page's
// texts in a pool of its own, as the decoder makes them) and the inventory keeps their counts.
// What stays after the sweep, and the most held during it, must not grow with N.
//
//   cmake --build build --target bench_alerts && ./build/bench/bench_alerts
//
// Reported per N: retained_bytes (heap kept once the counts are stored) and peak_bytes (the
// most heap held above the start during the listing, the page in hand included).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "inventory/alerts.hpp"
#include "inventory/alerts_set.hpp"
#include "inventory/routines.hpp"
#include "sophos/text_pool.hpp"

namespace {

size_t heapInUse() { return mallinfo2().uordblks; }

// The alerts of one page, every text unique but the counted ones: 5 kinds, 3 severities.
std::vector<sophos::Alert> alertPage(sophos::TextPool& pool, size_t first, size_t count) {
  const char* severities[] = {"high", "medium", "low"};
  const char* kinds[][2] = {{"malware", "endpoint"},
                            {"policy", "endpoint"},
                            {"runtimeDetections", "server"},
                            {"updating", "server"},
                            {"connectivity", "firewall"}};
  std::vector<sophos::Alert> alerts(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t i = first + k;
    const std::string n = std::to_string(i);
    sophos::Alert& a = alerts[k];
    a.ID =
        pool.intern("3f2e1d0c-aaaa-4bbb-8ccc-" + std::string(12 - std::min<size_t>(12, n.size()), '0') + n);
    a.Category = pool.intern(kinds[i % 5][0]);
    a.Product = pool.intern(kinds[i % 5][1]);
    a.Severity = pool.intern(severities[i % 3]);
    a.Description =
        pool.intern("Manual cleanup required: 'Troj/Agent-" + n + "' at 'C:\\Users\\invoice-" + n + ".exe'");
    a.ManagedAgent.Name = pool.intern("LAPTOP-" + n);
    a.RaisedAt.Text = pool.intern("2024-06-01T07:15:42Z");
    a.RaisedAt.UnixSeconds = 1717226142 - static_cast<std::int64_t>(i);
  }
  return alerts;
}

void BM_AlertMemory(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0));
  constexpr size_t kPage = 100;
  double retained = 0, peak = 0;
  for (auto _ : state) {
    auto tenants = std::make_unique<inventory::TenantsMap>();
    auto firewalls = std::make_unique<inventory::FirewallsMap>();
    auto endpoints = std::make_unique<inventory::EndpointsMap>();
    auto alertsSet = std::make_unique<inventory::AlertsSet>();
    inventory::Inventory inv{*tenants, *firewalls, *endpoints, nullptr, nullptr, {alertsSet.get()}};
    sophos::Tenant tenant;
    tenant.ID = "t-1";
    tenant.Name = "Boulangerie Martin SARL";
    tenant.APIHost = "https://api-eu01.example";
    alertsSet->tenantsListed({tenant.ID});
    tenants->store(tenant.ID, tenant);
    inventory::Listings listings;
    listings.firewalls = [](const std::string&, const std::string&) {
      return sophos::Listing<sophos::Firewall>{};
    };
    listings.endpoints = [](const std::string&, const std::string&) {
      return sophos::Listing<sophos::Endpoint>{};
    };
    malloc_trim(0);
    const size_t before = heapInUse();
    size_t most = 0;
    listings.alerts = [&](const std::string&, const std::string&,
                          const sophos::PageVisitor<sophos::Alert>& each) {
      for (size_t first = 0; first < total; first += kPage) {
        auto pool = std::make_shared<sophos::TextPool>(sophos::TextPool::Interning::off);
        const std::vector<sophos::Alert> page = alertPage(*pool, first, std::min(kPage, total - first));
        each(page);
        most = std::max(most, heapInUse() - before);
      }
      return std::string();
    };
    inventory::processFirewallsAndEndpoints(inv, listings);
    retained = static_cast<double>(heapInUse()) - static_cast<double>(before);
    peak = static_cast<double>(most);
    if (alertsSet->openAlerts().tenants().load("t-1")->open.size() != std::min<size_t>(total, 15)) {
      state.SkipWithError("unexpected counts");
    }
  }
  state.counters["retained_bytes"] = retained;
  state.counters["peak_bytes"] = peak;
}
BENCHMARK(BM_AlertMemory)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
