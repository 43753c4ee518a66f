#include "status/handler.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "status/render.hpp"

namespace status {

namespace {

void plainAnswer(http::ResponseWriter& writer, int status, const std::string& line) {
  writer.setHeader("Content-Type", "text/plain; charset=utf-8");
  writer.writeHeader(status);
  writer.write(line + "\n");
}

// Holds one of the answers in flight for as long as it lives, when one is free.
class Turn {
 public:
  explicit Turn(std::atomic<int>& inFlight, int most) : inFlight_(inFlight) {
    taken_ = inFlight_.fetch_add(1, std::memory_order_acq_rel) < most;
    if (!taken_) inFlight_.fetch_sub(1, std::memory_order_acq_rel);
  }
  ~Turn() {
    if (taken_) inFlight_.fetch_sub(1, std::memory_order_acq_rel);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<int>& inFlight_;
  bool taken_ = false;
};

}  // namespace

http::Handler statusHandler(std::function<Snapshot()> take, int inFlight) {
  auto answering = std::make_shared<std::atomic<int>>(0);
  return [take = std::move(take), answering, inFlight](const http::Request& request,
                                                       http::ResponseWriter& writer) {
    writer.setHeader("X-Content-Type-Options", "nosniff");
    writer.setHeader("Cache-Control", "no-store");
    writer.setHeader("Referrer-Policy", "no-referrer");
    const ParsedQuery parsed = parseQuery(request.rawQuery);
    if (!parsed.error.empty()) return plainAnswer(writer, 400, parsed.error);
    const Turn turn(*answering, inFlight);
    if (!turn.taken()) {
      writer.setHeader("Retry-After", "1");
      return plainAnswer(writer, 503, "the status page is busy: try again in a second");
    }
    const bool json = parsed.query.format == Format::json;
    // The snapshot goes once the page is written, before it is sent.
    const std::string page = [&] {
      const Snapshot snapshot = take();
      return json ? renderJson(snapshot, parsed.query) : renderHtml(snapshot, parsed.query);
    }();
    if (json) {
      writer.setHeader("Content-Type", "application/json");
    } else {
      writer.setHeader("Content-Type", "text/html; charset=utf-8");
      // No script at all, nothing loaded from anywhere; only the page's own inline styles, and
      // the filter form sent back to this page.
      writer.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; img-src 'none'; form-action 'self'; "
                       "frame-ancestors 'none'; base-uri 'none'");
    }
    writer.write(page);
  };
}

}  // namespace status
