// Cost of a whole scrape of a large estate: gather, check, sort and encode ~100,000 samples.
//
//   build/bench/bench_metrics
//
// The estate: 10,000 tenants with 8 endpoint samples each and 20,000 firewalls, held as
// immutable records like the inventory holds them; the page goes to a client that discards it.
//
// Three cases per format: Unchanged (the collector reports a version that stays put, so the
// page is made of the families kept from the previous scrape), AfterStore (the version moves
// before every scrape, as after a sweep's store: every scrape gathers and encodes anew and
// keeps the result) and Fresh (the collector reports no version, so nothing is kept).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"

namespace {

struct FirewallRecord {
  std::string name, serial, version, tenant;
  bool connected;
};

struct TenantRecord {
  std::string name;
  double counts[8];
};

class EstateCollector : public metrics::Collector {
 public:
  EstateCollector(int tenants, int firewalls, bool versioned) : versioned_(versioned) {
    std::mt19937 random(42);
    const char* words[] = {"Acme", "Globex", "Initech", "Umbrella", "Stark", "Wayne", "Hooli", "Vandelay"};
    const char* forms[] = {"GmbH", "Ltd", "Inc.", "AG", "S.A.", "Pty Ltd"};
    for (int i = 0; i < tenants; ++i) {
      TenantRecord t;
      t.name = std::string(words[random() % 8]) + " " + words[random() % 8] + " " + std::to_string(i) + " " +
               forms[random() % 6];
      for (double& c : t.counts) c = static_cast<double>(random() % 200);
      tenants_.push_back(std::move(t));
    }
    // Like a hash map, the inventory hands out its records in no particular order.
    std::shuffle(tenants_.begin(), tenants_.end(), random);
    for (int i = 0; i < firewalls; ++i) {
      const TenantRecord& owner = tenants_[random() % tenants_.size()];
      firewalls_.push_back({"fw-" + owner.name.substr(0, 6) + "-" + std::to_string(i),
                            "C01" + std::to_string(10000000 + random() % 89999999),
                            "19.5." + std::to_string(random() % 5) + " MR-" + std::to_string(random() % 4),
                            owner.name, random() % 10 != 0});
    }
  }

  void Describe(std::vector<const metrics::Desc*>& out) const override {
    out.push_back(&firewallUp_);
    out.push_back(&endpointsStatus_);
  }

  void Collect(metrics::SampleSink& out) const override {
    for (const FirewallRecord& f : firewalls_) {
      out.Gauge(firewallUp_, {f.name, f.serial, f.version, f.tenant}, f.connected ? 1 : 0);
    }
    static const char* statuses[] = {"bad", "good", "suspicious", "unknown"};
    for (const TenantRecord& t : tenants_) {
      for (int i = 0; i < 8; ++i) {
        out.Gauge(endpointsStatus_, {t.name, statuses[i % 4], i < 4 ? "server" : "workstation"}, t.counts[i]);
      }
    }
  }

  std::optional<std::uint64_t> ChangeVersion() const override {
    if (!versioned_) return std::nullopt;
    return version_.load();
  }
  // What a store does to the inventory's version: the next scrape gathers anew.
  void Store() { ++version_; }

  std::size_t samples() const { return firewalls_.size() + 8 * tenants_.size(); }

 private:
  const bool versioned_;
  std::atomic<std::uint64_t> version_{1};
  std::vector<FirewallRecord> firewalls_;
  std::vector<TenantRecord> tenants_;
  metrics::Desc firewallUp_{
      "sophos_firewall_up", "Is the firewall up?", {"name", "serial", "version", "tenant"}};
  metrics::Desc endpointsStatus_{"sophos_endpoints_status",
                                 "Number of endpoints by status, type and tenant",
                                 {"tenant", "status", "type"}};
};

class DiscardingWriter : public http::ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int) override {}
  bool write(std::string_view bytes) override {
    bytes_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return true;
  }
  bool started() const override { return bytes_ > 0; }
  std::size_t bytes_ = 0;
};

struct Estate {
  metrics::Registry registry;
  std::shared_ptr<EstateCollector> collector;
  http::Handler handler;
  explicit Estate(bool versioned) : collector(std::make_shared<EstateCollector>(10000, 20000, versioned)) {
    registry.Register(collector);
    handler = metrics::ExpositionHandler(registry);
  }
};

Estate& SharedEstate(bool versioned) {
  static Estate kept(true);
  static Estate fresh(false);
  return versioned ? kept : fresh;
}

enum class Inventory { Unchanged, AfterStore, Fresh };

using Headers = std::vector<std::pair<std::string, std::string>>;

void RunScrapes(benchmark::State& state, Inventory inventory, Headers headers) {
  Estate& estate = SharedEstate(inventory != Inventory::Fresh);
  http::Request request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  request.headers = std::move(headers);
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (inventory == Inventory::AfterStore) estate.collector->Store();
    DiscardingWriter out;
    estate.handler(request, out);
    bytes = out.bytes_;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * estate.collector->samples()));
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

const Headers kText = {};
const Headers kProtobuf = {
    {"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited"}};
const Headers kGzipText = {{"Accept-Encoding", "gzip"}};
const Headers kGzipProtobuf = {
    {"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited"},
    {"Accept-Encoding", "gzip"}};

void BM_ScrapeText(benchmark::State& state, Inventory inventory) { RunScrapes(state, inventory, kText); }
void BM_ScrapeProtobuf(benchmark::State& state, Inventory inventory) {
  RunScrapes(state, inventory, kProtobuf);
}
void BM_ScrapeGzipText(benchmark::State& state, Inventory inventory) {
  RunScrapes(state, inventory, kGzipText);
}
void BM_ScrapeGzipProtobuf(benchmark::State& state, Inventory inventory) {
  RunScrapes(state, inventory, kGzipProtobuf);
}

void BM_GatherOnly(benchmark::State& state) {
  Estate& estate = SharedEstate(false);
  for (auto _ : state) {
    metrics::Gathering g = estate.registry.Gather();
    benchmark::DoNotOptimize(g.families().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * estate.collector->samples()));
}

BENCHMARK(BM_GatherOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeText, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeProtobuf, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipProtobuf, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeText, AfterStore, Inventory::AfterStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeProtobuf, AfterStore, Inventory::AfterStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, AfterStore, Inventory::AfterStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeText, Fresh, Inventory::Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeProtobuf, Fresh, Inventory::Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, Fresh, Inventory::Fresh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
