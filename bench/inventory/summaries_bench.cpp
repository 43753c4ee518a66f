// What a sweep spends on each tenant's endpoint summaries, beside the decoding of its listing:
// the counts every estate makes, and the readers of the extra sets that read endpoints, over
// 1,000 endpoints in pages of 500 (one in ten not good, with a hostname and an ID of the service's
// length), measured per endpoint.
//
//   cmake --build build --target bench_summaries && ./build/bench/bench_summaries
//
// BM_Counts: sophos_endpoints_status's counts. BM_Posture, BM_Unhealthy: the reader of that
// extra set (the unhealthy set with the default cap of 20), from readEndpoints() to its summary
// stored.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inventory/endpoint_counts.hpp"
#include "inventory/posture_set.hpp"
#include "inventory/unhealthy_set.hpp"
#include "sophos/text_pool.hpp"

namespace {

constexpr std::size_t kEndpoints = 1000;
constexpr std::size_t kPage = 500;

// One tenant's listing: types, healths (10 % not good), threat and service statuses, hostnames
// and IDs as the service writes them.
std::vector<sophos::Endpoint> listing(sophos::TextPool& pool) {
  std::vector<sophos::Endpoint> endpoints(kEndpoints);
  for (std::size_t i = 0; i < kEndpoints; ++i) {
    sophos::Endpoint& e = endpoints[i];
    const std::string n = std::to_string(i);
    e.ID = pool.intern("6b1c2d3e-4f50-4a61-8b72-" + std::string(12 - n.size(), '0') + n);
    e.Hostname = pool.intern((i % 7 == 0 ? "SRV-ACME-" : "LAPTOP-ACME-") + n);
    e.Type = pool.intern(i % 7 == 0 ? "server" : "computer");
    const char* health = i % 10 == 3   ? "bad"
                         : i % 10 == 6 ? (i % 20 == 6 ? "suspicious" : "unknown")
                                       : "good";
    e.Health.Overall = pool.intern(health);
    e.Health.Threats.Status = pool.intern(i % 10 == 3 ? "bad" : "good");
    e.Health.Services.Status = pool.intern(health);
  }
  return endpoints;
}

template <class Read>
void perEndpoint(benchmark::State& state, Read read) {
  sophos::TextPool pool;
  const std::vector<sophos::Endpoint> endpoints = listing(pool);
  const std::span<const sophos::Endpoint> all(endpoints);
  for (auto _ : state) {
    for (std::size_t first = 0; first < all.size(); first += kPage) {
      read(all.subspan(first, kPage), first == 0, first + kPage >= all.size());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEndpoints));
}

void BM_Counts(benchmark::State& state) {
  inventory::EndpointCounts counts;
  perEndpoint(state, [&](std::span<const sophos::Endpoint> page, bool first, bool) {
    if (first) counts = {};
    for (const sophos::Endpoint& e : page) counts.add(e);
    benchmark::DoNotOptimize(counts);
  });
}

// The reader of an extra set over the whole listing, its summary stored at the end.
void readWhole(benchmark::State& state, inventory::ExtraSet& set) {
  set.tenantsListed({"t-1"});
  const std::string id = "t-1", name = "Acme";
  std::unique_ptr<inventory::ListingReader<sophos::Endpoint>> reader;
  perEndpoint(state, [&](std::span<const sophos::Endpoint> page, bool first, bool last) {
    if (first) reader = set.readEndpoints({id, name}, {});
    reader->page(page);
    if (last) reader->complete();
  });
}

void BM_Posture(benchmark::State& state) {
  inventory::PostureSet set;
  readWhole(state, set);
}

void BM_Unhealthy(benchmark::State& state) {
  inventory::UnhealthySet set(20);
  readWhole(state, set);
}

}  // namespace

BENCHMARK(BM_Counts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Posture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unhealthy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
