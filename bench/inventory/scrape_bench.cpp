// Cost of one scrape of a large estate (gather the collector, write the text page), alone and
// while a writer thread keeps storing firewalls and endpoint lists as a sweep would.
//
// Reported per run: the median and 99th percentile of the scrape time, in milliseconds.
// The writer should not slow the median scrape by more than half.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/handler.hpp"
#include "inventory/collector.hpp"
#include "inventory/maps.hpp"
#include "metrics/body_writer.hpp"
#include "metrics/page_writers.hpp"
#include "metrics/registry.hpp"

namespace {

constexpr int kTenants = 1000;
constexpr int kEndpointsPerTenant = 100;
constexpr int kFirewalls = 20000;

std::string numbered(const char* prefix, int n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

sophos::Firewall makeFirewall(int i, int generation) {
  sophos::Firewall firewall;
  firewall.ID = numbered("3f2a9c1e-0000-4000-8000-", 100000000 + i);
  firewall.Name = numbered("fw-branch-office-", i);
  firewall.SerialNumber = numbered("C42000Q7X", 100000 + i);
  firewall.FirmwareVersion = numbered("SFOS 19.5.", generation % 4);
  firewall.Tenant.Name = numbered("Customer Company ", i % kTenants);
  firewall.Hostname = firewall.Name + ".example.net";
  firewall.Status.Connected = (i + generation) % 10 != 0;
  return firewall;
}

std::vector<sophos::Endpoint> makeEndpoints(int tenant, int generation) {
  static const char* const kHealths[] = {"good", "good", "good", "bad", "suspicious", ""};
  std::vector<sophos::Endpoint> endpoints(kEndpointsPerTenant);
  for (int k = 0; k < kEndpointsPerTenant; ++k) {
    sophos::Endpoint& e = endpoints[k];
    e.ID = numbered("8d1e7f20-0000-4000-8000-", tenant * kEndpointsPerTenant + k);
    e.Type = k % 5 == 0 ? "server" : "computer";
    e.Hostname = numbered("host-", k);
    e.Health.Overall = kHealths[(k + generation) % 6];
    e.Tenant.Name = numbered("Customer Company ", tenant);
  }
  return endpoints;
}

// Swallows the page, as a client that reads fast would.
class DiscardingResponse : public http::ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int) override {}
  bool write(std::string_view bytes) override {
    written += bytes.size();
    return true;
  }
  std::size_t written = 0;
};

struct Estate {
  inventory::FirewallsMap firewalls;
  inventory::EndpointsMap endpoints;
  metrics::Registry registry;
};

Estate& estate() {
  static Estate* const made = [] {
    auto* e = new Estate;
    for (int i = 0; i < kFirewalls; ++i) e->firewalls.store(makeFirewall(i, 0).ID, makeFirewall(i, 0));
    for (int t = 0; t < kTenants; ++t) {
      e->endpoints.store(numbered("Customer Company ", t),
                         inventory::TenantEndpoints::from(makeEndpoints(t, 0)));
    }
    e->registry.Register(inventory::newSophosCollector(e->firewalls, e->endpoints));
    return e;
  }();
  return *made;
}

enum class Writer { None, Flat, Paced };

// Stores, round after round, every firewall and every tenant's endpoint list anew, tenant by
// tenant as a sweep does: Flat out, or Paced with a pause of a millisecond after each tenant
// (still hundreds of times faster than a sweep, which waits for two listings per tenant).
void keepStoring(Estate& e, Writer mode, const std::atomic<bool>& stop, std::atomic<long>& stores) {
  constexpr int kFirewallsPerTenant = kFirewalls / kTenants;
  for (int generation = 1; !stop.load(std::memory_order_relaxed); ++generation) {
    for (int tenant = 0; tenant < kTenants && !stop.load(std::memory_order_relaxed); ++tenant) {
      for (int i = tenant * kFirewallsPerTenant; i < (tenant + 1) * kFirewallsPerTenant; ++i) {
        sophos::Firewall firewall = makeFirewall(i, generation);
        std::string id = firewall.ID;
        e.firewalls.store(std::move(id), std::move(firewall));
      }
      e.endpoints.store(numbered("Customer Company ", tenant),
                        inventory::TenantEndpoints::from(makeEndpoints(tenant, generation)));
      stores.fetch_add(kFirewallsPerTenant + 1, std::memory_order_relaxed);
      if (mode == Writer::Paced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// CPU time of the calling thread: unlike the wall clock, it does not count the time the
// scrape spent waiting for a core on a busy machine.
double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

const char* labelOf(Writer mode) {
  switch (mode) {
    case Writer::None:
      return "alone";
    case Writer::Flat:
      return "writer storing flat out";
    case Writer::Paced:
      return "writer storing a tenant per ms";
  }
  return "";
}

void BM_Scrape(benchmark::State& state) {
  const Writer mode = static_cast<Writer>(state.range(0));
  Estate& e = estate();
  auto writer = std::make_unique<metrics::BodyWriter>();
  DiscardingResponse response;

  std::atomic<bool> stop{false};
  std::atomic<long> stores{0};
  std::thread storing;
  if (mode != Writer::None) {
    storing = std::thread(keepStoring, std::ref(e), mode, std::cref(stop), std::ref(stores));
  }

  std::vector<double> millis;
  std::vector<double> cpuMillis;
  std::size_t samples = 0;
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  for (auto _ : state) {
    const double cpuStart = threadCpuMillis();
    const auto start = std::chrono::steady_clock::now();
    metrics::Gathering gathering = e.registry.Gather();
    writer->Start(response, false);
    for (const metrics::Family& family : gathering.families()) {
      metrics::WriteTextFamily(*writer, family);
      writer->Flush();
      samples += family.samples.size();
    }
    writer->Finish();
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpuMillis.push_back(threadCpuMillis() - cpuStart);
    if (!gathering.errors().empty()) state.SkipWithError(gathering.errors().front().c_str());
  }

  rusage after{};
  getrusage(RUSAGE_THREAD, &after);
  stop = true;
  if (storing.joinable()) storing.join();
  const auto perScrape = [&](long count) {
    return static_cast<double>(count) / static_cast<double>(millis.size());
  };
  state.counters["median_ms"] = percentile(millis, 0.5);
  state.counters["p99_ms"] = percentile(millis, 0.99);
  state.counters["cpu_median_ms"] = percentile(cpuMillis, 0.5);
  state.counters["cpu_p99_ms"] = percentile(cpuMillis, 0.99);
  // How often a scrape left its core: waiting for a lock (blocked) or for its turn (preempted).
  state.counters["blocked"] = perScrape(after.ru_nvcsw - before.ru_nvcsw);
  state.counters["preempted"] = perScrape(after.ru_nivcsw - before.ru_nivcsw);
  state.counters["samples"] = static_cast<double>(samples) / static_cast<double>(millis.size());
  state.counters["stores_per_s"] =
      benchmark::Counter(static_cast<double>(stores.load()), benchmark::Counter::kIsRate);
  state.SetLabel(labelOf(mode));
}

// Only the collector's part of a scrape: ranging the maps and sending samples to a sink that
// does nothing with them.
class NullSink : public metrics::SampleSink {
 public:
  void Send(const metrics::Desc&, metrics::MetricType, std::span<const std::string_view> labels,
            double value) override {
    sent += labels.size() + (value > 0);
  }
  std::size_t sent = 0;
};

void BM_CollectOnly(benchmark::State& state) {
  const Writer mode = static_cast<Writer>(state.range(0));
  Estate& e = estate();
  auto collector = inventory::newSophosCollector(e.firewalls, e.endpoints);
  std::atomic<bool> stop{false};
  std::atomic<long> stores{0};
  std::thread storing;
  if (mode != Writer::None) {
    storing = std::thread(keepStoring, std::ref(e), mode, std::cref(stop), std::ref(stores));
  }
  std::vector<double> millis;
  std::vector<double> cpuMillis;
  NullSink sink;
  for (auto _ : state) {
    const double cpuStart = threadCpuMillis();
    const auto start = std::chrono::steady_clock::now();
    collector->Collect(sink);
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpuMillis.push_back(threadCpuMillis() - cpuStart);
  }
  benchmark::DoNotOptimize(sink.sent);
  stop = true;
  if (storing.joinable()) storing.join();
  state.counters["median_ms"] = percentile(millis, 0.5);
  state.counters["p99_ms"] = percentile(millis, 0.99);
  state.counters["cpu_median_ms"] = percentile(cpuMillis, 0.5);
  state.SetLabel(labelOf(mode));
}

BENCHMARK(BM_CollectOnly)
    ->Arg(static_cast<int>(Writer::None))
    ->Arg(static_cast<int>(Writer::Flat))
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Scrape)
    ->Arg(static_cast<int>(Writer::None))
    ->Arg(static_cast<int>(Writer::Flat))
    ->Arg(static_cast<int>(Writer::Paced))
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
