// Feeds arbitrary bytes to the metrics port's request path, as far as it goes without a
// socket: the HTTP/1.1 request parser with the server's limits, the reading of the
// request-target (percent-decoding), path cleaning, the router with the exporter's three
// routes, and the framing of the answer (the metrics page's negotiation has a target of its
// own). Every answer written must parse back as one well-formed HTTP response.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/handlers.hpp"
#include "http/router.hpp"
#include "internal/request_parser.hpp"
#include "internal/response.hpp"
#include "internal/url.hpp"

namespace {

namespace beast = boost::beast;

void check(bool condition) {
  if (!condition) std::abort();
}

// Stands in for the exposition handler: looks up the headers it reads and answers a small page.
void metricsPage(const http::Request& request, http::ResponseWriter& writer) {
  writer.setHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  if (request.header("Accept") || request.header("Accept-Encoding"))
    writer.setHeader("Vary", "Accept, Accept-Encoding");
  writer.write("page\n");
}

const http::Router& router() {
  static const http::Router* instance = [] {
    auto* r = new http::Router;
    r->add("/metrics", metricsPage);
    r->add("/", http::indexRedirectHandler("/metrics"));
    r->add("/debug", http::debugHandler);
    return r;
  }();
  return *instance;
}

// Properties of the URL helpers on any decoded path.
void checkPathHelpers(const std::string& path) {
  std::string clean = http::cleanPath(path);
  check(!clean.empty() && clean.front() == '/');
  check(http::cleanPath(clean) == clean);
  check(clean.find("//") == std::string::npos);
  std::string requestForm = http::cleanRequestPath(path);
  check(http::cleanRequestPath(requestForm) == requestForm);
  // Writing a path into a URL and reading it back gives the same path.
  std::optional<std::string> decoded = http::percentDecode(http::escapePath(path));
  check(decoded && *decoded == path);
  for (unsigned char c : http::escapeNonASCII(path)) check(c < 128);
  for (char c : http::escapeHTML(path)) check(c != '<' && c != '>' && c != '"' && c != '\'');
  (void)http::absoluteRedirectTarget(path);
}

// Parses the bytes the server wrote and checks they hold exactly one answer of that status.
void checkAnswer(const std::string& wire, int status, bool head) {
  beast::http::response_parser<beast::http::string_body> parser;
  parser.skip(head);
  parser.eager(true);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::error_code ec;
  size_t used = parser.put(boost::asio::buffer(wire.data(), wire.size()), ec);
  if (!ec && !parser.is_done() && used == wire.size()) parser.put_eof(ec);
  check(!ec && parser.is_done());
  check(static_cast<int>(parser.get().result_int()) == status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // The decoding and cleaning helpers on the raw bytes as they are.
  if (std::optional<std::string> decoded = http::percentDecode(input)) checkPathHelpers(*decoded);

  http::RequestParser parser;
  beast::error_code ec;
  // Bytes arrive in two pieces, split where the first byte says, as a socket may deliver
  // them; the parser takes a head only once it is whole, so the second piece starts where it
  // stopped.
  const size_t split = size == 0 ? 0 : data[0] % (size + 1);
  size_t used = 0;
  for (size_t end : {split, size}) {
    if (parser.is_header_done() || end <= used) continue;
    used += parser.put(boost::asio::buffer(data + used, end - used), ec);
    if (ec == beast::http::error::need_more) ec = {};
    if (ec) return 0;
  }
  if (!parser.is_header_done()) return 0;

  const auto& message = parser.get();
  std::optional<http::Target> target =
      http::parseTarget(std::string_view(message.target().data(), message.target().size()));
  if (!target) return 0;
  if (target->path != "*") checkPathHelpers(target->path);

  http::Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = target->path;
  request.rawQuery = target->rawQuery;
  request.hasQuery = target->hasQuery;
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }

  std::string wire;
  const bool head = message.method() == beast::http::verb::head;
  http::ResponseStream response(
      [&wire](std::string_view bytes) {
        wire.append(bytes);
        return true;
      },
      message.version() == 10 ? 10 : 11, message.keep_alive(), head);
  router().serve(request, response);
  check(response.finish());

  // The status line tells which way the router went.
  check(wire.size() > 12);
  int status = std::atoi(wire.substr(9, 3).c_str());
  check(status == 200 || status == 301 || status == 308 || status == 404);
  if (status == 301) {
    // A redirect goes to the clean form, which is then served without another redirect.
    std::string clean = http::cleanRequestPath(request.path);
    check(clean != request.path);
  }
  checkAnswer(wire, status, head);
  return 0;
}
