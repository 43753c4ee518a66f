#include "status/handler.hpp"

#include <utility>

#include "status/render.hpp"

namespace status {

http::Handler statusHandler(std::function<Snapshot()> take) {
  return [take = std::move(take)](const http::Request& request, http::ResponseWriter& writer) {
    writer.setHeader("X-Content-Type-Options", "nosniff");
    writer.setHeader("Cache-Control", "no-store");
    writer.setHeader("Referrer-Policy", "no-referrer");
    const ParsedQuery parsed = parseQuery(request.rawQuery);
    if (!parsed.error.empty()) {
      writer.setHeader("Content-Type", "text/plain; charset=utf-8");
      writer.writeHeader(400);
      writer.write(parsed.error + "\n");
      return;
    }
    const Snapshot snapshot = take();
    if (parsed.query.format == Format::json) {
      writer.setHeader("Content-Type", "application/json");
      writer.write(renderJson(snapshot, parsed.query));
      return;
    }
    writer.setHeader("Content-Type", "text/html; charset=utf-8");
    // No script at all, nothing loaded from anywhere; only the page's own inline styles, and the
    // filter form sent back to this page.
    writer.setHeader("Content-Security-Policy",
                     "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; form-action 'self'; "
                     "frame-ancestors 'none'; base-uri 'none'");
    writer.write(renderHtml(snapshot, parsed.query));
  };
}

}  // namespace status
