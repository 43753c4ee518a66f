// Cost of one scrape of a large estate (1,000 tenants of 100 endpoints, 20,000 firewalls):
// gather the collector and write the text page, alone and while a writer thread keeps storing
// firewalls and endpoint lists as a sweep would, flat out or paced.
//
// Reported per run: the median and 99th percentile of the scrape time in milliseconds, on the
// wall clock and in the scraping thread's CPU time. The writer should not slow the median
// scrape by more than half. BM_CollectOnly times the collector's own part of a scrape.
//
// The second argument of BM_Scrape, and BM_Page's, adds the exporter's own families: the
// health of a sweep over the 1,000 tenants (both listings of each, one in twenty refused) and
// the API calls it made. A whole scrape with them must take at most 1.2 times as long as
// without. BM_Page is the scrape as the metrics path serves it, with the families of unchanged
// collectors kept encoded between scrapes.
//
// The posture families (EXTRA_METRICS=posture): BM_Page/2 is the page with them, kept between
// scrapes of an unchanged inventory. BM_Rebuild is a scrape after a store of one firewall and
// one tenant's endpoints, so that every collector whose input changed gathers again from the
// first sample that differs, and checks, sorts and writes its families anew, without (0) and
// with (1) the posture families: its samples_per_s (series lines written per second of the
// median scrape; samples_per_cpu_s per second of the scraping thread's CPU) with them must
// stay within 10 % of without.
//
//   build/bench/bench_inventory --benchmark_filter='BM_Scrape/0/|BM_Page'
//   build/bench/bench_inventory --benchmark_filter='BM_Rebuild|BM_Page'

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discarding_response.hpp"
#include "http/handler.hpp"
#include "inventory/api_calls.hpp"
#include "inventory/collector.hpp"
#include "inventory/health.hpp"
#include "inventory/health_collector.hpp"
#include "inventory/maps.hpp"
#include "inventory/posture_collector.hpp"
#include "inventory/posture_set.hpp"
#include "metrics/exposition.hpp"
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
  firewall.ID = sophos::Text(numbered("3f2a9c1e-0000-4000-8000-", 100000000 + i));
  firewall.Name = sophos::Text(numbered("fw-branch-office-", i));
  firewall.SerialNumber = sophos::Text(numbered("C42000Q7X", 100000 + i));
  firewall.FirmwareVersion = sophos::Text(numbered("SFOS 19.5.", generation % 4));
  firewall.Tenant.Name = sophos::Text(numbered("Customer Company ", i % kTenants));
  firewall.Hostname = sophos::Text(firewall.Name.str() + ".example.net");
  firewall.Status.Connected = (i + generation) % 10 != 0;
  return firewall;
}

// The moment the endpoint lists are stored, for the ages of their last-seen times.
const std::chrono::system_clock::time_point kStoredAt{std::chrono::seconds(1717200000)};

std::vector<sophos::Endpoint> makeEndpoints(int tenant, int generation) {
  static const char* const kHealths[] = {"good", "good", "good", "bad", "suspicious", ""};
  static const std::int64_t kAges[] = {60, 7200, 172800, 864000, 5184000, -300};
  static const sophos::List<sophos::Endpoint::Product> kProducts[] = {
      sophos::List<sophos::Endpoint::Product>{
          {sophos::Text("coreAgent"), sophos::Text("2024.1.1.3"), sophos::Text("installed")},
          {sophos::Text("endpointProtection"), sophos::Text("2024.1.0.62"), sophos::Text("installed")},
          {sophos::Text("interceptX"), sophos::Text("2024.1.2.1"), sophos::Text("installed")}},
      sophos::List<sophos::Endpoint::Product>{
          {sophos::Text("coreAgent"), sophos::Text("2023.2.0.41"), sophos::Text("installed")},
          {sophos::Text("endpointProtection"), sophos::Text("10.8.11.7"), sophos::Text("installed")},
          {sophos::Text("interceptX"), sophos::Text("2023.2.1.5"), sophos::Text("installed")}},
  };
  std::vector<sophos::Endpoint> endpoints(kEndpointsPerTenant);
  for (int k = 0; k < kEndpointsPerTenant; ++k) {
    sophos::Endpoint& e = endpoints[k];
    e.ID = sophos::Text(numbered("8d1e7f20-0000-4000-8000-", tenant * kEndpointsPerTenant + k));
    e.Type = sophos::Text(k % 5 == 0 ? "server" : "computer");
    e.Hostname = sophos::Text(numbered("host-", k));
    e.Health.Overall = sophos::Text(kHealths[(k + generation) % 6]);
    e.Health.Threats.Status = sophos::Text(kHealths[(k + 1) % 6]);
    e.Health.Services.Status = sophos::Text(kHealths[(k + generation + 2) % 6]);
    e.Tenant.Name = sophos::Text(numbered("Customer Company ", tenant));
    e.TamperProtectionEnabled = (k + generation) % 17 != 0;
    e.Isolation.Status = sophos::Text(k % 23 == 0 ? "isolated" : "notIsolated");
    const std::int64_t seen = 1717200000 - kAges[k % 6];
    e.LastSeenAt.Text = sophos::Text(numbered("@", static_cast<int>(seen)));
    e.LastSeenAt.UnixSeconds = seen;
    e.AssignedProducts = kProducts[(k / 3 + generation) % 2];
  }
  return endpoints;
}

struct Estate {
  inventory::FirewallsMap firewalls;
  inventory::EndpointsMap endpoints;
  inventory::PostureMap posture;
  metrics::Registry registry;
  // The same estate with the posture families beside its own.
  metrics::Registry withPosture;
  // The same estate with the exporter's own families beside it.
  inventory::TenantsMap tenants;
  inventory::Health health;
  inventory::ApiCalls calls;
  metrics::Registry withHealth;
};

// What a sweep over every tenant leaves in the health state and the call tallies.
void recordOwnWork(Estate& e) {
  using namespace std::chrono_literals;
  std::vector<std::string> ids;
  for (int tenant = 0; tenant < kTenants; ++tenant)
    ids.push_back(numbered("5c3e9a10-0000-4000-8000-", tenant));
  e.health.tenantsListed(ids);
  e.calls.record({"login", 200L, 180ms});
  e.calls.record({"whoami", 200L, 90ms});
  for (int page = 0; page < kTenants / 100; ++page) e.calls.record({"get_tenants", 200L, 400ms});
  const auto now = std::chrono::system_clock::now();
  for (int tenant = 0; tenant < kTenants; ++tenant) {
    const std::string name = numbered("Customer Company ", tenant);
    sophos::Tenant record;
    record.ID = ids[tenant];
    record.Name = name;
    e.tenants.store(ids[tenant], std::move(record));
    const bool refused = tenant % 20 == 0;
    e.health.listingStored(inventory::TenantListing::firewalls, ids[tenant], name, now);
    e.calls.record({"get_firewalls", 200L, std::chrono::milliseconds(50 + tenant % 300)});
    if (refused) {
      e.health.listingRefused(inventory::TenantListing::endpoints, ids[tenant], name);
      e.calls.record({"get_endpoints", 403L, 60ms});
    } else {
      e.health.listingStored(inventory::TenantListing::endpoints, ids[tenant], name, now);
      if (tenant % 7 == 0) e.calls.record({"get_endpoints", 429L, 30ms});
      e.calls.record({"get_endpoints", 200L, std::chrono::milliseconds(80 + tenant % 900)});
    }
  }
  e.health.sweepDone(now, 412s);
}

// Stores a tenant's endpoint list of a generation, its counts and its posture counts.
void storeEndpoints(Estate& e, int tenant, int generation) {
  const std::vector<sophos::Endpoint> list = makeEndpoints(tenant, generation);
  const std::string name = numbered("Customer Company ", tenant);
  e.posture.store(name, inventory::countPosture(list, kStoredAt));
  e.endpoints.store(name, inventory::TenantEndpoints::from(list));
}

// Stores generation `generation` of every tenant's firewalls and endpoint list, tenant by
// tenant as a sweep does, pausing a millisecond after each tenant when paced. Ends early
// when `stop` is set.
void sweep(Estate& e, int generation, bool paced, const std::atomic<bool>& stop, std::atomic<long>& stores) {
  constexpr int kFirewallsPerTenant = kFirewalls / kTenants;
  for (int tenant = 0; tenant < kTenants && !stop.load(std::memory_order_relaxed); ++tenant) {
    for (int i = tenant * kFirewallsPerTenant; i < (tenant + 1) * kFirewallsPerTenant; ++i) {
      sophos::Firewall firewall = makeFirewall(i, generation);
      std::string id = firewall.ID.str();
      e.firewalls.store(std::move(id), std::move(firewall));
    }
    storeEndpoints(e, tenant, generation);
    stores.fetch_add(kFirewallsPerTenant + 1, std::memory_order_relaxed);
    if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The estate as a running exporter holds it: filled by one sweep, then replaced whole by a
// second, so that its records lie in memory the way repeated sweeps leave them.
Estate& estate() {
  static Estate* const made = [] {
    auto* e = new Estate;
    const std::atomic<bool> never{false};
    std::atomic<long> stores{0};
    sweep(*e, 0, false, never, stores);
    sweep(*e, 1, false, never, stores);
    e->registry.Register(std::make_shared<inventory::sophosCollector>(e->firewalls, e->endpoints));
    recordOwnWork(*e);
    e->withHealth.Register(std::make_shared<inventory::sophosCollector>(e->firewalls, e->endpoints));
    e->withHealth.Register(std::make_shared<inventory::HealthCollector>(e->health, e->tenants));
    e->withHealth.Register(std::make_shared<inventory::ApiCallsCollector>(e->calls));
    e->withPosture.Register(std::make_shared<inventory::sophosCollector>(e->firewalls, e->endpoints));
    e->withPosture.Register(std::make_shared<inventory::EndpointPostureCollector>(e->posture));
    e->withPosture.Register(std::make_shared<inventory::FirewallPostureCollector>(e->firewalls));
    return e;
  }();
  return *made;
}

enum class Writer { None, Flat, Paced };

// Sweeps round after round until stopped: Flat out, or Paced (still hundreds of times faster
// than a real sweep, which waits for two listings per tenant).
void keepStoring(Estate& e, Writer mode, const std::atomic<bool>& stop, std::atomic<long>& stores) {
  for (int generation = 2; !stop.load(std::memory_order_relaxed); ++generation) {
    sweep(e, generation, mode == Writer::Paced, stop, stores);
  }
}

// Runs keepStoring on a thread of its own for as long as it lives (nothing for Writer::None).
class BackgroundWriter {
 public:
  BackgroundWriter(Estate& e, Writer mode) {
    if (mode != Writer::None)
      thread_ = std::thread(keepStoring, std::ref(e), mode, std::cref(stop_), std::ref(stores_));
  }
  ~BackgroundWriter() { stop(); }
  // Stops the writer and gives the number of stores it made.
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return stores_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> stores_{0};
  std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Times each scrape on the wall clock and in the CPU time of the scraping thread (which,
// unlike the wall clock, leaves out time spent waiting for a core on a busy machine), and
// counts how often the thread left its core: waiting for a lock (blocked) or for its turn
// (preempted).
class ScrapeTimes {
 public:
  ScrapeTimes() { getrusage(RUSAGE_THREAD, &start_); }

  void begin() {
    cpuStart_ = threadCpuMillis();
    wallStart_ = std::chrono::steady_clock::now();
  }
  void end() {
    wall_.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart_).count());
    cpu_.push_back(threadCpuMillis() - cpuStart_);
  }

  void report(benchmark::State& state) const {
    rusage now{};
    getrusage(RUSAGE_THREAD, &now);
    const double scrapes = static_cast<double>(wall_.size());
    state.counters["median_ms"] = percentile(wall_, 0.5);
    state.counters["p99_ms"] = percentile(wall_, 0.99);
    state.counters["cpu_median_ms"] = percentile(cpu_, 0.5);
    state.counters["cpu_p99_ms"] = percentile(cpu_, 0.99);
    state.counters["blocked"] = static_cast<double>(now.ru_nvcsw - start_.ru_nvcsw) / scrapes;
    state.counters["preempted"] = static_cast<double>(now.ru_nivcsw - start_.ru_nivcsw) / scrapes;
  }

 private:
  static double threadCpuMillis() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }

  rusage start_{};
  double cpuStart_ = 0;
  std::chrono::steady_clock::time_point wallStart_;
  std::vector<double> wall_;
  std::vector<double> cpu_;
};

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

// A whole scrape: gather the registry and write the text page.
void BM_Scrape(benchmark::State& state) {
  const Writer mode = static_cast<Writer>(state.range(0));
  const bool ownWork = state.range(1) != 0;
  Estate& e = estate();
  const metrics::Registry& registry = ownWork ? e.withHealth : e.registry;
  DiscardingResponse response;
  std::size_t samples = 0;

  BackgroundWriter writer(e, mode);
  ScrapeTimes times;
  for (auto _ : state) {
    times.begin();
    metrics::Gathering gathering = registry.Gather();
    metrics::WriteTextPage(gathering, response);
    for (const metrics::Family& family : gathering.families()) samples += family.samples.size();
    times.end();
    if (!gathering.errors().empty()) state.SkipWithError(gathering.errors().front().c_str());
  }
  times.report(state);
  const long stores = writer.stop();

  state.counters["samples"] = static_cast<double>(samples) / static_cast<double>(state.iterations());
  state.counters["stores_per_s"] =
      benchmark::Counter(static_cast<double>(stores), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(labelOf(mode)) + (ownWork ? ", with the exporter's own families" : ""));
}

// Copies what it is given into a buffer it reuses, as a socket's send would.
class CopyingResponse : public DiscardingResponse {
 public:
  bool write(std::string_view bytes) override {
    copy.assign(bytes.begin(), bytes.end());
    return DiscardingResponse::write(bytes);
  }
  std::string copy;
};

// A scrape of the metrics path, text format, as a client that reads fast gets it; the
// median leaves out the first scrape, which gathers and encodes what the others send again.
const char* const kPageLabels[] = {"the estate alone", "with the exporter's own families",
                                   "with the posture families"};

metrics::Registry& pageRegistry(Estate& e, std::int64_t which) {
  return which == 0 ? e.registry : which == 1 ? e.withHealth : e.withPosture;
}

// The metrics path's handler of a registry, made once: a handler registers its scrape
// statistics in the registry, which takes them only once.
const http::Handler& pageHandler(metrics::Registry& registry) {
  static std::map<const metrics::Registry*, http::Handler> handlers;
  auto [it, made] = handlers.try_emplace(&registry);
  if (made) it->second = metrics::ExpositionHandler(registry);
  return it->second;
}

void BM_Page(benchmark::State& state) {
  Estate& e = estate();
  const http::Handler& handler = pageHandler(pageRegistry(e, state.range(0)));
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  ScrapeTimes times;
  std::size_t bytes = 0;
  CopyingResponse response;
  for (auto _ : state) {
    response.written = 0;
    times.begin();
    handler(request, response);
    times.end();
    bytes = response.written;
  }
  times.report(state);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(kPageLabels[state.range(0)]);
}

// Keeps the last page written, to count its sample lines once the timing is over.
class KeepingResponse : public DiscardingResponse {
 public:
  bool write(std::string_view bytes) override {
    page.append(bytes);
    return DiscardingResponse::write(bytes);
  }
  std::size_t sampleLines() const {
    std::size_t lines = 0;
    for (std::size_t at = 0; at < page.size(); at = page.find('\n', at) + 1) lines += page[at] != '#';
    return lines;
  }
  std::string page;
};

// A scrape of the metrics path after the inventory changed under every collector: one
// firewall and one tenant's endpoint list stored anew (outside the timing), so that every
// family of the estate is gathered and written again. Reports the sample lines written per
// second of the median scrape.
void BM_Rebuild(benchmark::State& state) {
  const bool posture = state.range(0) != 0;
  Estate& e = estate();
  const http::Handler& handler = pageHandler(posture ? e.withPosture : e.registry);
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  ScrapeTimes times;
  std::size_t samples = 0;
  int generation = 100;
  for (auto _ : state) {
    ++generation;
    sophos::Firewall firewall = makeFirewall(0, generation);
    std::string id = firewall.ID.str();
    e.firewalls.store(std::move(id), std::move(firewall));
    const int tenant = generation % kTenants;
    storeEndpoints(e, tenant, generation);
    KeepingResponse response;
    response.page.reserve(16 << 20);
    times.begin();
    handler(request, response);
    times.end();
    samples = response.sampleLines();
  }
  times.report(state);
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["samples_per_s"] = static_cast<double>(samples) / (state.counters["median_ms"] / 1e3);
  state.counters["samples_per_cpu_s"] =
      static_cast<double>(samples) / (state.counters["cpu_median_ms"] / 1e3);
  state.SetLabel(posture ? "with the posture families" : "the estate alone");
}

// Only the collector's part of a scrape: ranging the maps and sending samples to a sink that
// does nothing with them.
class NullSink : public metrics::SampleSink {
 public:
  void Send(const metrics::Desc&, metrics::MetricType, std::span<const std::string_view> labels,
            double value) override {
    sent += labels.size() + (value > 0);
  }
  void SendHistogram(const metrics::Desc&, std::span<const std::string_view> labels,
                     const metrics::HistogramValue& value) override {
    sent += labels.size() + value.count;
  }
  std::size_t sent = 0;
};

void BM_CollectOnly(benchmark::State& state) {
  const Writer mode = static_cast<Writer>(state.range(0));
  Estate& e = estate();
  auto collector = std::make_shared<inventory::sophosCollector>(e.firewalls, e.endpoints);
  NullSink sink;

  BackgroundWriter writer(e, mode);
  ScrapeTimes times;
  for (auto _ : state) {
    times.begin();
    collector->Collect(sink);
    times.end();
  }
  times.report(state);
  writer.stop();
  benchmark::DoNotOptimize(sink.sent);
  state.SetLabel(labelOf(mode));
}

BENCHMARK(BM_CollectOnly)
    ->Arg(static_cast<int>(Writer::None))
    ->Arg(static_cast<int>(Writer::Flat))
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Scrape)
    ->Args({static_cast<int>(Writer::None), 0})
    ->Args({static_cast<int>(Writer::None), 1})
    ->Args({static_cast<int>(Writer::Flat), 0})
    ->Args({static_cast<int>(Writer::Paced), 0})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Page)->Arg(0)->Arg(1)->Arg(2)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Rebuild)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
