// Costs of the HTTP front: dispatching a request through the router, and whole requests over
// a loopback keep-alive connection to a running server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "http/handlers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "internal/url.hpp"

namespace {

class NullWriter : public http::ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int code) override { status = code; }
  bool write(std::string_view bytes) override {
    size += bytes.size();
    return true;
  }
  bool started() const override { return size > 0; }
  int status = 0;
  size_t size = 0;
};

http::Router exporterRouter() {
  http::Router router;
  router.add("/metrics", [](const http::Request&, http::ResponseWriter& w) { w.write("page"); });
  router.add("/", http::indexRedirectHandler("/metrics"));
  router.add("/debug", http::debugHandler);
  return router;
}

void BM_RouterDispatch(benchmark::State& state, std::string target) {
  http::Router router = exporterRouter();
  http::Request request;
  request.method = "GET";
  request.target = target;
  auto parsed = http::parseTarget(target);
  request.path = parsed->path;
  request.rawQuery = parsed->rawQuery;
  request.hasQuery = parsed->hasQuery;
  for (auto _ : state) {
    NullWriter writer;
    router.serve(request, writer);
    benchmark::DoNotOptimize(writer.status);
  }
}
BENCHMARK_CAPTURE(BM_RouterDispatch, metrics, std::string("/metrics"));
BENCHMARK_CAPTURE(BM_RouterDispatch, redirect_index, std::string("/"));
BENCHMARK_CAPTURE(BM_RouterDispatch, not_clean, std::string("/x/../a//b/./c?q=1"));
BENCHMARK_CAPTURE(BM_RouterDispatch, not_found, std::string("/favicon.ico"));

// Requests of one keep-alive connection, one after another; the answer body has the given size.
void BM_LoopbackKeepAlive(benchmark::State& state) {
  const size_t bodySize = static_cast<size_t>(state.range(0));
  const std::string body(bodySize, 'm');
  http::Server server([&body](const http::Request&, http::ResponseWriter& w) { w.write(body); });
  if (!server.listen("127.0.0.1:0").empty()) {
    state.SkipWithError("cannot listen");
    return;
  }
  auto serving = std::async(std::launch::async, [&server] { return server.serve(); });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::string received;
  char buffer[65536];
  for (auto _ : state) {
    send(fd, request.data(), request.size(), 0);
    // Small answers carry a length; larger ones end with the last chunk.
    received.clear();
    while (true) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
      size_t headEnd = received.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      if (received.find("Transfer-Encoding: chunked") < headEnd) {
        if (received.ends_with("\r\n0\r\n\r\n")) break;
      } else if (received.size() >= headEnd + 4 + bodySize) {
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodySize));
  close(fd);
  server.close();
  serving.wait();
}
BENCHMARK(BM_LoopbackKeepAlive)->Arg(0)->Arg(2048)->Arg(256 << 10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
