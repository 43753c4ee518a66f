/*
 * Maps exact request paths to handlers: serve() first answers 301 when cleaning changes the
 * requested path, and only then looks for a route, with notFound() as the fallback.
 */
#include "http/router.hpp"

#include "internal/url.hpp"

namespace http {

void Router::add(std::string path, Handler handler) {
  routes_.emplace_back(std::move(path), std::move(handler));
}

void Router::serve(const Request& request, ResponseWriter& writer) const {
  std::string clean = cleanRequestPath(request.path);
  if (clean != request.path) {
    std::string location = escapePath(clean);
    if (request.hasQuery && !request.rawQuery.empty()) location += "?" + request.rawQuery;
    writer.setHeader("Location", location);
    writer.writeHeader(301);
    return;
  }
  // Routes are tried in the order they were added, so of two with the same path the first wins.
  for (const auto& [path, handler] : routes_) {
    if (path == request.path) {
      handler(request, writer);
      return;
    }
  }
  notFound(request, writer);
}

void notFound(const Request&, ResponseWriter& writer) {
  writer.setHeader("Content-Type", "text/plain; charset=utf-8");
  writer.setHeader("X-Content-Type-Options", "nosniff");
  writer.writeHeader(404);
  writer.write("404 page not found\n");
}

}  // namespace http
