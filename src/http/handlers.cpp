/*
 * Builds small handlers that answer by themselves: a redirect whose texts are prepared once and
 * copied into the handler, and a probe that asks its callback again on each GET or HEAD.
 */
#include "http/handlers.hpp"

#include "internal/url.hpp"

namespace http {

Handler indexRedirectHandler(std::string metricsPath) {
  // The target depends only on the configuration, so it is worked out once.
  std::string target = absoluteRedirectTarget(metricsPath);
  // Header and body each escape the plain target in their own way, so neither escaping is applied
  // on top of the other.
  std::string location = escapeNonASCII(target);
  std::string body = "<a href=\"" + escapeHTML(target) + "\">Permanent Redirect</a>.\n\n";
  return [location, body](const Request& request, ResponseWriter& writer) {
    writer.setHeader("Location", location);
    bool getOrHead = request.method == "GET" || request.method == "HEAD";
    if (getOrHead) writer.setHeader("Content-Type", "text/html; charset=utf-8");
    writer.writeHeader(308);
    if (request.method == "GET") writer.write(body);
  };
}

void debugHandler(const Request&, ResponseWriter& writer) { writer.writeHeader(200); }

Handler probeHandler(std::function<ProbeState()> check) {
  return [check = std::move(check)](const Request& request, ResponseWriter& writer) {
    writer.setHeader("Content-Type", "text/plain; charset=utf-8");
    writer.setHeader("X-Content-Type-Options", "nosniff");
    if (request.method != "GET" && request.method != "HEAD") {
      writer.setHeader("Allow", "GET, HEAD");
      writer.writeHeader(405);
      writer.write("405 method not allowed\n");
      return;
    }
    // Asked before the status is written: if the check throws, nothing has gone out yet and the
    // server can still answer 500.
    const ProbeState state = check();
    writer.writeHeader(state.ok ? 200 : 503);
    writer.write(state.line + "\n");
  };
}

}  // namespace http
