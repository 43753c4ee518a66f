#include "metrics/exposition.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/body_writer.hpp"
#include "internal/negotiation.hpp"
#include "internal/page.hpp"
#include "internal/page_writers.hpp"
#include "log/log.hpp"

namespace metrics {
namespace {

// The handler's own instrumentation: scrapes answered, by status, and scrapes under way.
class ScrapeStats : public Collector {
 public:
  void Describe(std::vector<const Desc*>& out) const override {
    out.push_back(&scrapes_);
    out.push_back(&inFlight_);
  }

  void Collect(SampleSink& out) const override {
    out.Counter(scrapes_, {"200"}, static_cast<double>(ok_.load(std::memory_order_relaxed)));
    out.Counter(scrapes_, {"500"}, static_cast<double>(failed_.load(std::memory_order_relaxed)));
    out.Counter(scrapes_, {"503"}, static_cast<double>(refused_.load(std::memory_order_relaxed)));
    out.Gauge(inFlight_, {}, static_cast<double>(inFlightCount_.load(std::memory_order_relaxed)));
  }

  void Started() { inFlightCount_.fetch_add(1, std::memory_order_relaxed); }

  void Ended(int status) {
    inFlightCount_.fetch_sub(1, std::memory_order_relaxed);
    // Only these statuses are ever answered; 503 exists for scrapers that expect it.
    if (status == 200) ok_.fetch_add(1, std::memory_order_relaxed);
    if (status == 500) failed_.fetch_add(1, std::memory_order_relaxed);
    if (status == 503) refused_.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  Desc scrapes_{"estate_exporter_scrapes_total", "Total number of scrapes by HTTP status code.", {"code"}};
  Desc inFlight_{"estate_exporter_scrapes_in_flight", "Current number of scrapes being served.", {}};
  std::atomic<std::uint64_t> ok_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::int64_t> inFlightCount_{0};
};

std::string ErrorBody(const std::vector<std::string>& errors) {
  std::string body = "An error has occurred while serving metrics:\n\n";
  if (errors.size() == 1) {
    body += errors.front();
  } else {
    body += std::to_string(errors.size()) + " error(s) occurred:";
    for (const std::string& error : errors) body += "\n* " + error;
  }
  body += '\n';
  return body;
}

struct Exposition {
  Exposition(Registry& r, std::shared_ptr<ScrapeStats> s) : registry(r), stats(std::move(s)), pages(r) {}

  Registry& registry;
  std::shared_ptr<ScrapeStats> stats;
  BodyWriterPool writers;
  PageGathering pages;  // the families kept between pages, and the gatherings' storage

  int Serve(const http::Request& request, http::ResponseWriter& response) {
    Format format = NegotiateFormat(request.header("Accept"));
    bool gzip = AcceptsGzip(request.header("Accept-Encoding"));
    // The page's form follows these two headers, so a cache in between must key on them. Sent
    // with the error answer too: it stands where the page would.
    response.setHeader("Vary", "Accept, Accept-Encoding");
    Page page = pages.Gather(format, gzip);
    if (!page.errors().empty()) {
      response.setHeader("Content-Type", "text/plain; charset=utf-8");
      response.setHeader("X-Content-Type-Options", "nosniff");
      response.writeHeader(500);
      response.write(ErrorBody(page.errors()));
      return 500;
    }

    response.setHeader("Content-Type", ContentType(format));
    if (gzip) response.setHeader("Content-Encoding", "gzip");
    response.writeHeader(200);

    BodyWriterPool::Lease body = writers.Take();
    body->Start(response, gzip);
    for (const Page::Part& part : page.parts()) {
      if (part.fresh) {
        WritePageFamily(*body, *part.fresh, format);
      } else if (gzip) {
        body->AppendDeflated(part.form->PieceOf(*part.kept));
      } else {
        body->AppendEncoded(part.form->BytesOf(*part.kept));
      }
      if (!body->ok()) break;  // the client has gone; the status already sent stands
    }
    body->Finish();
    return 200;
  }
};

}  // namespace

void WriteTextPage(const Gathering& gathering, http::ResponseWriter& out) {
  BodyWriter writer;
  writer.Start(out, false);
  for (const Family& family : gathering.families()) WriteTextFamily(writer, family);
  writer.Finish();
}

http::Handler ExpositionHandler(Registry& registry) {
  auto exposition = std::make_shared<Exposition>(registry, std::make_shared<ScrapeStats>());
  std::string error = registry.Register(exposition->stats);
  if (!error.empty()) logging::Errorf("cannot register the scrape statistics: %s", error);
  return [exposition](const http::Request& request, http::ResponseWriter& response) {
    // Counted on every way out: a scrape that fails unexpectedly before its status went out
    // is answered 500 by the server, and one that fails later keeps the status it sent.
    struct Counted {
      ScrapeStats& stats;
      http::ResponseWriter& response;
      int status = 0;
      ~Counted() { stats.Ended(status != 0 ? status : response.started() ? 200 : 500); }
    } counted{*exposition->stats, response};
    exposition->stats->Started();
    counted.status = exposition->Serve(request, response);
  };
}

}  // namespace metrics
