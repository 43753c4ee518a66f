// Cost of a whole scrape of a large estate: gather, check, sort and encode ~100,000 samples.
//
//   build/bench/bench_metrics
//
// The estate: 10,000 tenants with 8 endpoint samples each and 20,000 firewalls, held as
// immutable records like the inventory holds them; the page goes to a client that discards it.
//
// Three cases per format: Unchanged (the collector reports a version that stays put, so the
// page is made of the families kept from the previous scrape), AfterStore (the version moves
// before every scrape, as after a sweep's store that changed nothing: every scrape runs the
// collector and compares what it sends with its last gathering) and Fresh (the collector
// reports no version, so nothing is kept); UnchangedCopied is Unchanged with the page copied
// out as a socket's send would, and AfterChange is AfterStore where every value moved too, so
// that every family is gathered and encoded anew and none keeps its bytes (a gzip page then
// compresses all of them again).
//
// BM_Loopback* time whole scrapes of the unchanged page over a loopback keep-alive
// connection: through the HTTP front with the exposition handler (Exposition), through the
// HTTP front with a handler that writes the same page from memory in one piece (Memory), and
// with the same bytes written straight to the socket, no HTTP at all (Socket). The client
// reads every byte and throws it away.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http/server.hpp"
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
    const auto shift = static_cast<double>(changes_.load());
    for (const FirewallRecord& f : firewalls_) {
      out.Gauge(firewallUp_, {f.name, f.serial, f.version, f.tenant}, (f.connected ? 1 : 0) + shift);
    }
    static const char* statuses[] = {"bad", "good", "suspicious", "unknown"};
    for (const TenantRecord& t : tenants_) {
      for (int i = 0; i < 8; ++i) {
        out.Gauge(endpointsStatus_, {t.name, statuses[i % 4], i < 4 ? "server" : "workstation"},
                  t.counts[i] + shift);
      }
    }
  }

  std::optional<std::uint64_t> ChangeVersion() const override {
    if (!versioned_) return std::nullopt;
    return version_.load();
  }
  // What a store does to the inventory's version: the next scrape gathers anew.
  void Store() { ++version_; }
  // A store that changed every value.
  void Change() {
    ++changes_;
    ++version_;
  }

  std::size_t samples() const { return firewalls_.size() + 8 * tenants_.size(); }

 private:
  const bool versioned_;
  std::atomic<std::uint64_t> version_{1};
  std::atomic<std::uint64_t> changes_{0};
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
  // `copying`: each write is copied out, as a socket's send would, into a buffer that is
  // reused.
  explicit DiscardingWriter(bool copying = false) : copying_(copying) {}
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int) override {}
  bool write(std::string_view bytes) override {
    bytes_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    if (copying_) {
      static thread_local std::vector<char> sent(1 << 18);
      for (std::size_t at = 0; at < bytes.size(); at += sent.size()) {
        std::size_t n = std::min(sent.size(), bytes.size() - at);
        std::memcpy(sent.data(), bytes.data() + at, n);
        benchmark::ClobberMemory();
      }
    }
    return true;
  }
  bool started() const override { return bytes_ > 0; }
  std::size_t bytes_ = 0;

 private:
  bool copying_;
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

// UnchangedCopied: unchanged, the page copied out as it is written.
enum class Inventory { Unchanged, UnchangedCopied, AfterStore, AfterChange, Fresh };

using Headers = std::vector<std::pair<std::string, std::string>>;

// AfterChange moves every value of its estate: one of its own, so that the other cases'
// pages stay as they are.
Estate& ChangingEstate() {
  static Estate changing(true);
  return changing;
}

void RunScrapes(benchmark::State& state, Inventory inventory, Headers headers) {
  Estate& estate =
      inventory == Inventory::AfterChange ? ChangingEstate() : SharedEstate(inventory != Inventory::Fresh);
  http::Request request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  request.headers = std::move(headers);
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (inventory == Inventory::AfterStore) estate.collector->Store();
    if (inventory == Inventory::AfterChange) estate.collector->Change();
    DiscardingWriter out(inventory == Inventory::UnchangedCopied);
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

// What every scrape of the exporter gathers afresh besides its own counters: the process and
// self-statistics collectors of the default registry (files under /proc, the heap's figures).
void BM_GatherProcessAndSelf(benchmark::State& state) {
  for (auto _ : state) {
    metrics::Gathering g = metrics::DefaultRegistry().Gather();
    benchmark::DoNotOptimize(g.families().data());
  }
}

// A client on a loopback connection that asks for the page and reads the answer to its end.
class LoopbackClient {
 public:
  explicit LoopbackClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LoopbackClient() { close(fd_); }
  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // Reads exactly `size` bytes; false when the connection ends first.
  bool ReadBytes(std::size_t size) {
    while (size > 0) {
      if (held_ == 0 && !Fill()) return false;
      std::size_t n = std::min(size, held_);
      Consume(n);
      size -= n;
    }
    return true;
  }

  // Reads one HTTP answer with a chunked or sized body; gives the body's length, or -1.
  long ReadAnswer() {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      if (held_ == 0 && !Fill()) return -1;
      head += buffer_[start_];
      Consume(1);
    }
    if (head.find("Transfer-Encoding: chunked") == std::string::npos) {
      std::size_t at = head.find("Content-Length: ");
      if (at == std::string::npos) return -1;
      long size = std::stol(head.substr(at + 16));
      return ReadBytes(static_cast<std::size_t>(size)) ? size : -1;
    }
    long body = 0;
    while (true) {
      std::string line;
      while (!line.ends_with("\r\n")) {
        if (held_ == 0 && !Fill()) return -1;
        line += buffer_[start_];
        Consume(1);
      }
      std::size_t chunk = std::stoul(line, nullptr, 16);
      if (!ReadBytes(chunk + 2)) return -1;  // the chunk and its line end
      if (chunk == 0) return body;
      body += static_cast<long>(chunk);
    }
  }

 private:
  bool Fill() {
    ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
    if (n <= 0) return false;
    start_ = 0;
    held_ = static_cast<std::size_t>(n);
    return true;
  }
  void Consume(std::size_t n) {
    start_ += n;
    held_ -= n;
  }

  int fd_ = -1;
  bool connected_ = false;
  char buffer_[1 << 16];
  std::size_t start_ = 0;
  std::size_t held_ = 0;
};

// The page's bytes as the handler sends them.
std::string PageBytes(const http::Handler& handler, const Headers& headers) {
  class Capture : public http::ResponseWriter {
   public:
    void setHeader(std::string_view, std::string_view) override {}
    void writeHeader(int) override {}
    bool write(std::string_view bytes) override {
      body.append(bytes);
      return true;
    }
    bool started() const override { return !body.empty(); }
    std::string body;
  } capture;
  http::Request request;
  request.method = "GET";
  request.path = request.target = "/metrics";
  request.headers = headers;
  handler(request, capture);
  return capture.body;
}

void ScrapeOverHttp(benchmark::State& state, const http::Handler& handler, const Headers& headers) {
  http::Server server(handler);
  if (!server.listen("127.0.0.1:0").empty()) return state.SkipWithError("cannot listen");
  auto serving = std::async(std::launch::async, [&server] { return server.serve(); });
  {
    LoopbackClient client(server.port());
    std::string request = "GET /metrics HTTP/1.1\r\nHost: bench\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    // The first scrape makes the kept forms this format needs; it is not timed.
    long bytes = client.connected() && client.Send(request) ? client.ReadAnswer() : -1;
    for (auto _ : state) {
      if (bytes < 0 || !client.Send(request) || (bytes = client.ReadAnswer()) < 0) {
        state.SkipWithError("the answer did not come whole");
        break;
      }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.counters["page_bytes"] = static_cast<double>(bytes);
  }
  server.close();
  serving.wait();
}

void BM_LoopbackExposition(benchmark::State& state, const Headers& headers) {
  ScrapeOverHttp(state, SharedEstate(true).handler, headers);
}

void BM_LoopbackMemory(benchmark::State& state, const Headers& headers) {
  const std::string page = PageBytes(SharedEstate(true).handler, headers);
  ScrapeOverHttp(
      state, [&page](const http::Request&, http::ResponseWriter& out) { out.write(page); }, headers);
}

// The same bytes written to the socket whole at each one-byte request, with no HTTP around them.
void BM_LoopbackSocket(benchmark::State& state, const Headers& headers) {
  const std::string page = PageBytes(SharedEstate(true).handler, headers);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return state.SkipWithError("cannot listen");
  }
  auto serving = std::async(std::launch::async, [&] {
    int fd = accept(listener, nullptr, nullptr);
    char request;
    while (recv(fd, &request, 1, 0) == 1) {
      for (std::size_t sent = 0; sent < page.size();) {
        ssize_t n = send(fd, page.data() + sent, page.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    close(fd);
  });
  {
    LoopbackClient client(ntohs(address.sin_port));
    for (auto _ : state) {
      if (!client.connected() || !client.Send("?") || !client.ReadBytes(page.size())) {
        state.SkipWithError("the page did not come whole");
        break;
      }
    }
  }
  serving.wait();
  close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}

BENCHMARK(BM_GatherOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherProcessAndSelf)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ScrapeText, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeProtobuf, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipProtobuf, Unchanged, Inventory::Unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeText, UnchangedCopied, Inventory::UnchangedCopied)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeProtobuf, UnchangedCopied, Inventory::UnchangedCopied)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, UnchangedCopied, Inventory::UnchangedCopied)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeText, AfterStore, Inventory::AfterStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeProtobuf, AfterStore, Inventory::AfterStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, AfterStore, Inventory::AfterStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeText, AfterChange, Inventory::AfterChange)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, AfterChange, Inventory::AfterChange)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeText, Fresh, Inventory::Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeProtobuf, Fresh, Inventory::Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScrapeGzipText, Fresh, Inventory::Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoopbackExposition, Text, kText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackMemory, Text, kText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackSocket, Text, kText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackExposition, Protobuf, kProtobuf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackSocket, Protobuf, kProtobuf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackExposition, GzipText, kGzipText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoopbackSocket, GzipText, kGzipText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
