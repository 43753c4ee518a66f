// What protecting the port costs a scrape: the full page of a 1,000-tenant estate (20,000
// firewalls, 3.6 MB of text) scraped over one kept-alive connection, plain and over TLS; and
// a request with a remembered basic-auth credential against the same request without auth.
//
// Each case reports the median and 99th percentile of a whole request, on the client's wall
// clock: send, server work, transfer, and (over TLS) the client's decryption. Targets: the
// TLS scrape within 1.3 times the plain one; a remembered credential within 1 ms of no auth.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "http/server.hpp"
#include "http/web_config.hpp"
#include "inventory/collector.hpp"
#include "inventory/maps.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"

namespace {

// The estate of make bench-scale: 1,000 tenants of 20 firewalls and 100 endpoints each.
struct LargeEstate {
  inventory::FirewallsMap firewalls;
  inventory::EndpointsMap endpoints;
  metrics::Registry registry;
  http::Handler page;

  LargeEstate() {
    static const char* const kHealth[] = {"good", "good", "bad", "suspicious", ""};
    for (int tenant = 0; tenant < 1000; ++tenant) {
      const std::string tenantName = "Customer Company " + std::to_string(tenant);
      for (int n = 0; n < 20; ++n) {
        const int i = tenant * 20 + n;
        sophos::Firewall firewall;
        firewall.ID = sophos::Text("fw-" + std::to_string(i));
        firewall.Name = sophos::Text("fw-branch-office-" + std::to_string(i));
        firewall.SerialNumber = sophos::Text("C42000Q7X" + std::to_string(100000 + i));
        firewall.FirmwareVersion = sophos::Text("SFOS 19.5." + std::to_string(i % 4));
        firewall.Tenant.Name = sophos::Text(tenantName);
        firewall.Status.Connected = i % 10 != 0;
        firewalls.store("fw-" + std::to_string(i), std::move(firewall));
      }
      std::vector<sophos::Endpoint> list(100);
      for (int k = 0; k < 100; ++k) {
        list[k].ID = sophos::Text("ep-" + std::to_string(tenant * 100 + k));
        list[k].Type = sophos::Text(k % 5 == 0 ? "server" : "computer");
        list[k].Health.Overall = sophos::Text(kHealth[k % 5]);
        list[k].Tenant.Name = sophos::Text(tenantName);
      }
      endpoints.store(tenantName, inventory::TenantEndpoints::from(list));
    }
    registry.Register(std::make_shared<inventory::sophosCollector>(firewalls, endpoints));
    page = metrics::ExpositionHandler(registry);
  }
};

LargeEstate& largeEstate() {
  static LargeEstate* estate = new LargeEstate;
  return *estate;
}

// A self-signed certificate and key for localhost, and the web configuration files of each
// case, in a folder of their own.
class Files {
 public:
  Files() {
    char pattern[] = "/tmp/bench-secure-XXXXXX";
    directory_ = mkdtemp(pattern);
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -keyout " +
        directory_ + "/key.pem -out " + directory_ + "/cert.pem 2>/dev/null";
    ok_ = std::system(command.c_str()) == 0;
    // A cost-10 hash, as operators make them.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    ok_ = ok_ && crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) != nullptr;
    const char* hash = ok_ ? crypt_rn("scrape password", salt, &data, sizeof data) : nullptr;
    ok_ = ok_ && hash != nullptr;
    if (ok_) hash_ = hash;
  }
  ~Files() { std::system(("rm -rf " + directory_).c_str()); }
  bool ok() const { return ok_; }

  std::shared_ptr<http::WebConfig> config(bool tls, bool users) const {
    if (!tls && !users) return nullptr;
    std::ofstream file(directory_ + "/web.yml", std::ios::trunc);
    if (tls) file << "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n";
    if (users) file << "basic_auth_users:\n  prometheus: '" << hash_ << "'\n";
    file.close();
    return http::WebConfig::load(directory_ + "/web.yml").config;
  }

 private:
  std::string directory_;
  std::string hash_;
  bool ok_ = false;
};

// One kept-alive client connection, plain or TLS, that sends a request and reads its answer.
class Client {
 public:
  Client(int port, bool tls) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    if (tls) {
      context_ = SSL_CTX_new(TLS_client_method());
      ssl_ = SSL_new(context_);
      SSL_set_fd(ssl_, fd_);
      if (SSL_connect(ssl_) != 1) return;
    }
    connected_ = true;
  }
  ~Client() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    close(fd_);
  }
  bool connected() const { return connected_; }

  // Sends the request and reads the answer to its end; its size, 0 on failure.
  size_t exchange(const std::string& request) {
    if (!write(request)) return 0;
    received_.clear();
    size_t bodyStart = std::string::npos;
    size_t length = std::string::npos;  // of a body with Content-Length
    while (true) {
      int n = read();
      if (n <= 0) return 0;
      if (bodyStart == std::string::npos) {
        size_t headEnd = received_.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        bodyStart = headEnd + 4;
        std::string_view head(received_.data(), headEnd);
        size_t field = head.find("Content-Length: ");
        if (field != std::string_view::npos) length = std::stoul(std::string(head.substr(field + 16, 12)));
      }
      if (length != std::string::npos ? received_.size() >= bodyStart + length
                                      : received_.ends_with("\r\n0\r\n\r\n")) {
        return received_.size();
      }
    }
  }

 private:
  bool write(const std::string& bytes) {
    if (ssl_)
      return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    return send(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  int read() {
    int n = ssl_ ? SSL_read(ssl_, buffer_, sizeof buffer_)
                 : static_cast<int>(recv(fd_, buffer_, sizeof buffer_, 0));
    if (n > 0) received_.append(buffer_, static_cast<size_t>(n));
    return n;
  }

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string received_;
  char buffer_[1 << 16];
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

double processCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

enum Case { kPlain, kTls, kPlainAuth, kTlsAuth };

// Requests `target` over one kept-alive connection; the server answers the full page on
// /metrics, and an empty 200 on /debug.
void runRequests(benchmark::State& state, const std::string& target) {
  const Case which = static_cast<Case>(state.range(0));
  const bool tls = which == kTls || which == kTlsAuth;
  const bool users = which == kPlainAuth || which == kTlsAuth;
  static Files files;
  LargeEstate& estate = largeEstate();
  std::shared_ptr<http::WebConfig> config = files.ok() ? files.config(tls, users) : nullptr;
  if (!files.ok() || ((tls || users) && !config)) {
    state.SkipWithError("cannot make the certificate, the hash or the web configuration");
    return;
  }
  http::Server server(
      [&estate](const http::Request& request, http::ResponseWriter& writer) {
        if (request.path == "/metrics") estate.page(request, writer);
      },
      config);
  if (!server.listen("127.0.0.1:0").empty()) {
    state.SkipWithError("cannot listen");
    return;
  }
  auto serving = std::async(std::launch::async, [&server] { return server.serve(); });
  {
    Client client(server.port(), tls);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: bench\r\n";
    if (users)
      request +=
          "Authorization: Basic cHJvbWV0aGV1czpzY3JhcGUgcGFzc3dvcmQ=\r\n";  // prometheus:scrape password
    request += "\r\n";
    // The first request pays bcrypt once; the credential is remembered from then on.
    if (!client.connected() || client.exchange(request) == 0) {
      state.SkipWithError("the first request failed");
    } else {
      std::vector<double> times;
      size_t bytes = 0;
      const double cpuBefore = processCpuMillis();
      for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bytes = client.exchange(request);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (bytes == 0) {
          state.SkipWithError("a request failed");
          break;
        }
      }
      if (!times.empty()) {
        // Client and server together, so that waiting for a core on a busy machine is left out.
        state.counters["cpu_ms"] = (processCpuMillis() - cpuBefore) / static_cast<double>(times.size());
        state.counters["median_ms"] = percentile(times, 0.5);
        state.counters["p99_ms"] = percentile(times, 0.99);
        state.counters["answer_bytes"] = static_cast<double>(bytes);
      }
    }
  }
  server.close();
  serving.wait();
  static const char* const kLabels[] = {"plain", "TLS", "plain, basic auth remembered",
                                        "TLS, basic auth remembered"};
  state.SetLabel(kLabels[which]);
}

void BM_FullPageScrape(benchmark::State& state) { runRequests(state, "/metrics"); }
BENCHMARK(BM_FullPageScrape)
    ->Arg(kPlain)
    ->Arg(kTls)
    ->Arg(kPlainAuth)
    ->Arg(kTlsAuth)
    ->UseRealTime()
    ->MinTime(3);

// The request itself without a page: what authentication adds to each request, undiluted.
void BM_EmptyRequest(benchmark::State& state) { runRequests(state, "/debug"); }
BENCHMARK(BM_EmptyRequest)->Arg(kPlain)->Arg(kPlainAuth)->Arg(kTls)->Arg(kTlsAuth)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
