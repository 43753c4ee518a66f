// Feeds arbitrary bytes to the metrics port the way a client does: through a connected socket
// into the server's own connection code (read, parse, route, answer) with the exporter's three
// routes and a real exposition handler. Whatever arrives, the connection must end by itself
// without taking the process with it, and what the server wrote back must be a sequence of
// whole, well-framed HTTP answers, nothing after a refusal.
#include "fuzz_http_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/handlers.hpp"
#include "http/router.hpp"
#include "internal/connection.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"

namespace {

namespace beast = boost::beast;

// A small estate of its own, so that the page is real but quick.
class SmallEstate : public metrics::Collector {
 public:
  void Describe(std::vector<const metrics::Desc*>& out) const override { out.push_back(&up_); }
  void Collect(metrics::SampleSink& out) const override {
    out.Gauge(up_, {"edge-1", "S1", "Acme", "19.5"}, 1);
    out.Gauge(up_, {"edge-2", "S2", "Acme", "20.0"}, 0);
  }

 private:
  metrics::Desc up_{"sophos_firewall_up", "Is the firewall up?", {"name", "serial", "tenant", "version"}};
};

std::shared_ptr<const http::Handler> exporterRoutes() {
  static metrics::Registry registry;
  static const std::shared_ptr<const http::Handler> handler = [] {
    registry.Register(std::make_shared<SmallEstate>());
    auto router = std::make_shared<http::Router>();
    router->add("/metrics", metrics::ExpositionHandler(registry));
    router->add("/", http::indexRedirectHandler("/metrics"));
    router->add("/debug", http::debugHandler);
    return std::make_shared<const http::Handler>(
        [router](const http::Request& request, http::ResponseWriter& writer) {
          router->serve(request, writer);
        });
  }();
  return handler;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the server closed after refusing: the rest is never read
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string receiveAll(int fd) {
  std::string received;
  char chunk[65536];
  while (true) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return received;
    received.append(chunk, static_cast<size_t>(n));
  }
}

// The answers, one after another, each complete; after one that closes the connection
// (a refusal among them), nothing. HEAD answers carry a length without a body, which cannot
// be told apart from the bytes alone, so streams that may hold one are not parsed.
std::string checkAnswers(std::string_view wire, std::string_view sent) {
  if (sent.find("HEAD") != std::string_view::npos) return "";
  while (!wire.empty()) {
    beast::http::response_parser<beast::http::string_body> parser;
    parser.eager(true);
    parser.header_limit(std::numeric_limits<std::uint32_t>::max());
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    size_t used = 0;
    try {
      used = parser.put(boost::asio::buffer(wire.data(), wire.size()), ec);
    } catch (const std::length_error&) {
      // A field too long for this checking parser's own storage (64 KiB a field): the Location
      // of a redirect that repeats a path of hundreds of kilobytes, which the port accepts in a
      // request line. The answers from there on cannot be checked here.
      return "";
    }
    if (!ec && !parser.is_done() && used == wire.size()) {
      // An answer that runs until the connection closes (HTTP/1.0 without a length).
      parser.put_eof(ec);
    }
    if (ec || !parser.is_done()) return "an answer is not whole or not well framed: " + ec.message();
    wire.remove_prefix(used);
    int status = static_cast<int>(parser.get().result_int());
    if (status != 100 && status != 200 && status != 301 && status != 308 && status != 400 && status != 404 &&
        status != 431 && status != 500) {
      return "unexpected status " + std::to_string(status);
    }
    if (status >= 400 && status != 404 && !wire.empty()) return "bytes follow a refusal";
  }
  return "";
}

}  // namespace

std::string FuzzConnection(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "no socket pair";
  const int client = ends[0];
  std::string_view sent(reinterpret_cast<const char*>(data), size);
  std::thread writer([client, sent] {
    sendAll(client, sent);
    ::shutdown(client, SHUT_WR);
  });
  std::string answers;
  std::thread reader([client, &answers] { answers = receiveAll(client); });
  // Plain HTTP, as the port serves without a web configuration; returns when the connection ends.
  http::serveConnection(ends[1], exporterRoutes(), nullptr);
  writer.join();
  reader.join();
  ::close(client);
  return checkAnswers(answers, sent);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string failure = FuzzConnection(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
