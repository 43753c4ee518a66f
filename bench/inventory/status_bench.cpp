// Cost of the status page of a large estate, against the metrics scrape of the same estate in
// the same run: 1,000 tenants of 20 firewalls and 100 endpoints, with the posture families and
// open alerts on (5 alerts each), swept once through the estate's own routines; one tenant in
// twenty refuses its endpoints (403), one in fifty fails its firewalls with a long error (as
// with ON_API_FAILURE=continue).
//
// BM_StatusPage/0 is the HTML page, /1 its JSON form, each as the status path answers it: a
// snapshot of the estate, then the page written. BM_MetricsScrape is the text page of the metrics
// path over the estate's collectors (kept families and all, as a running exporter serves it).
// Reported: the CPU time of the answering thread (the median is the figure; at most 20 ms for
// either form of the status page) and the bytes of the answer (at most 1.5 MB).
//
//   build/bench/bench_status
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "discarding_response.hpp"
#include "http/handler.hpp"
#include "inventory/estate.hpp"
#include "inventory/status_snapshot.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "status/render.hpp"

namespace {

constexpr int kTenants = 1000;
constexpr int kFirewallsPerTenant = 20;
constexpr int kEndpointsPerTenant = 100;
constexpr int kAlertsPerTenant = 5;

std::string numbered(const char* prefix, int n) { return prefix + std::to_string(n); }
std::string tenantID(int i) { return numbered("5c3e9a10-0000-4000-8000-", 100000000 + i); }
int tenantIndex(const std::string& id) { return std::stoi(id.substr(id.size() - 9)) - 100000000; }

inventory::Listings listings() {
  inventory::Listings out;
  out.tenants = [] {
    sophos::Listing<sophos::Tenant> listed;
    for (int i = 0; i < kTenants; ++i) {
      sophos::Tenant tenant;
      tenant.ID = tenantID(i);
      tenant.Name = numbered("Customer Company ", i);
      tenant.APIHost = numbered("https://api-eu0", i % 3) + ".central.sophos.com";
      listed.items.push_back(std::move(tenant));
    }
    return listed;
  };
  out.firewalls = [](const std::string&, const std::string& id) {
    const int tenant = tenantIndex(id);
    sophos::Listing<sophos::Firewall> listed;
    if (tenant % 50 == 1) {
      listed.error = "get_firewalls: '502' is bad status code, result : " + std::string(400, 'x');
      return listed;
    }
    for (int k = 0; k < kFirewallsPerTenant; ++k) {
      sophos::Firewall firewall;
      firewall.ID =
          sophos::Text(numbered("3f2a9c1e-0000-4000-8000-", 100000000 + tenant * kFirewallsPerTenant + k));
      firewall.Name = sophos::Text(numbered("fw-branch-office-", k));
      firewall.SerialNumber = sophos::Text(numbered("C42000Q7X", 100000 + tenant * kFirewallsPerTenant + k));
      firewall.FirmwareVersion = sophos::Text("SFOS 19.5.3");
      firewall.Status.Connected = k % 10 != 0;
      listed.items.push_back(std::move(firewall));
    }
    return listed;
  };
  out.endpoints = [](const std::string&, const std::string& id) {
    static const char* const kHealths[] = {"good", "good", "good", "bad", "suspicious", ""};
    const int tenant = tenantIndex(id);
    sophos::Listing<sophos::Endpoint> listed;
    if (tenant % 20 == 0) {
      listed.error = "get_endpoints: API return forbidden (403) for '" + id + "'";
      return listed;
    }
    for (int k = 0; k < kEndpointsPerTenant; ++k) {
      sophos::Endpoint endpoint;
      endpoint.ID = sophos::Text(numbered("8d1e7f20-0000-4000-8000-", tenant * kEndpointsPerTenant + k));
      endpoint.Type = sophos::Text(k % 5 == 0 ? "server" : "computer");
      endpoint.Hostname = sophos::Text(numbered("host-", k));
      endpoint.Health.Overall = sophos::Text(kHealths[k % 6]);
      endpoint.Health.Threats.Status = sophos::Text(kHealths[(k + 1) % 6]);
      endpoint.Health.Services.Status = sophos::Text(kHealths[(k + 2) % 6]);
      endpoint.TamperProtectionEnabled = k % 17 != 0;
      listed.items.push_back(std::move(endpoint));
    }
    return listed;
  };
  out.alerts = [](const std::string&, const std::string&, const sophos::PageVisitor<sophos::Alert>& each) {
    static const char* const kSeverities[] = {"high", "medium", "low"};
    std::vector<sophos::Alert> page(kAlertsPerTenant);
    for (int k = 0; k < kAlertsPerTenant; ++k) {
      page[k].Severity = sophos::Text(kSeverities[k % 3]);
      page[k].Category = sophos::Text(k % 2 == 0 ? "malware" : "policy");
      page[k].Product = sophos::Text("endpoint");
    }
    each(page);
    return std::string();
  };
  return out;
}

struct Swept {
  inventory::Estate estate;
  metrics::Registry registry;
  http::Handler scrape;

  Swept() : estate(options()) {
    const inventory::Listings all = listings();
    std::stop_source once;
    once.request_stop();
    routineTenants(estate.inventory(), all, std::chrono::hours(1), once.get_token());
    processFirewallsAndEndpoints(estate.inventory(), all, 4);
    for (auto& collector : estate.collectors()) registry.Register(std::move(collector));
    scrape = metrics::ExpositionHandler(registry);
  }
  static inventory::EstateOptions options() {
    inventory::EstateOptions options;
    options.extraMetrics = {"posture", "alerts"};
    return options;
  }
};

Swept& swept() {
  static Swept* const made = new Swept;
  return *made;
}

double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Times each iteration in the thread's CPU time; reports the median and the largest.
class CpuTimes {
 public:
  void begin() { start_ = threadCpuMillis(); }
  void end() { times_.push_back(threadCpuMillis() - start_); }
  void report(benchmark::State& state) {
    std::sort(times_.begin(), times_.end());
    state.counters["cpu_ms_median"] = times_[times_.size() / 2];
    state.counters["cpu_ms_max"] = times_.back();
  }

 private:
  double start_ = 0;
  std::vector<double> times_;
};

void BM_StatusPage(benchmark::State& state) {
  Swept& estate = swept();
  const status::Query query{"", std::nullopt,
                            state.range(0) == 0 ? status::Format::html : status::Format::json};
  CpuTimes times;
  std::size_t bytes = 0, rows = 0;
  for (auto _ : state) {
    times.begin();
    const status::Snapshot snapshot =
        inventory::statusSnapshot(estate.estate, std::chrono::system_clock::now());
    const std::string page = query.format == status::Format::html ? status::renderHtml(snapshot, query)
                                                                  : status::renderJson(snapshot, query);
    times.end();
    bytes = page.size();
    rows = snapshot.tenants.size();
    benchmark::DoNotOptimize(page.data());
  }
  times.report(state);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["tenants"] = static_cast<double>(rows);
}
BENCHMARK(BM_StatusPage)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_MetricsScrape(benchmark::State& state) {
  Swept& estate = swept();
  http::Request request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  CpuTimes times;
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardingResponse response;
    times.begin();
    estate.scrape(request, response);
    times.end();
    bytes = response.written;
  }
  times.report(state);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsScrape)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
