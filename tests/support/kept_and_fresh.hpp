// The check that a metrics page made of kept families is the page a fresh gathering gives.
//
// Two registries over the same collectors, each with the metrics page's handler: `kept`, where
// a collector with a change version keeps its families between changes, and `fresh`, which
// sees every collector without its version and so gathers all of them at every scrape. Scrape
// both with the same request and compare; scrape them together, so that the handlers' own
// scrape counters stay the same on both pages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/handler.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/collectors.hpp"
#include "support/fake_response_writer.hpp"
#include "support/inflate.hpp"

namespace testsupport {

// What a scraper's Accept header names for each format of the page.
inline constexpr const char* kDelimitedAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
inline constexpr const char* kProtoTextAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text";
inline constexpr const char* kCompactTextAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text";
// Every format: the text format (no Accept header) first.
inline constexpr const char* kAccepts[] = {"", kDelimitedAccept, kProtoTextAccept, kCompactTextAccept};

// What a scraper reads of one answer.
struct PageAnswer {
  int status = 0;
  std::optional<std::string> contentType;
  std::optional<std::string> contentEncoding;
  std::optional<std::string> contentTypeOptions;  // X-Content-Type-Options
  std::string body;                               // as sent
  std::string page;                               // the body, decompressed when it was gzip

  // The same page: status, headers and decompressed body. (Two compressed bodies of one page
  // need not be the same bytes.)
  bool samePage(const PageAnswer& other) const {
    return status == other.status && contentType == other.contentType &&
           contentEncoding == other.contentEncoding && contentTypeOptions == other.contentTypeOptions &&
           page == other.page;
  }
};

// The headers of a scrape that asks for `accept` (nothing when empty) and for gzip when `gzip`.
inline httptest::Headers scrapeHeaders(const std::string& accept, bool gzip) {
  httptest::Headers headers;
  if (!accept.empty()) headers.emplace_back("Accept", accept);
  if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
  return headers;
}

inline PageAnswer scrapePage(const http::Handler& handler, const std::string& accept, bool gzip,
                             const std::string& method = "GET") {
  httptest::FakeResponseWriter response;
  handler(httptest::scrapeRequest(scrapeHeaders(accept, gzip), method), response);
  PageAnswer answer{response.status,
                    response.header("Content-Type"),
                    response.header("Content-Encoding"),
                    response.header("X-Content-Type-Options"),
                    response.body,
                    {}};
  answer.page = answer.contentEncoding == "gzip" ? Inflate(answer.body) : answer.body;
  return answer;
}

class KeptAndFreshPages {
 public:
  // Registers the collector in both registries; false (with a test failure) when either
  // refused it.
  bool add(std::shared_ptr<metrics::Collector> collector) {
    const std::string keptError = kept_.Register(collector);
    const std::string freshError = fresh_.Register(std::make_shared<UnversionedView>(std::move(collector)));
    EXPECT_EQ(keptError, "");
    EXPECT_EQ(freshError, "");
    return keptError.empty() && freshError.empty();
  }
  // Makes the two handlers, once every collector is added (each handler adds its own).
  void serve() {
    keptHandler_ = metrics::ExpositionHandler(kept_);
    freshHandler_ = metrics::ExpositionHandler(fresh_);
  }

  PageAnswer scrapeKept(const std::string& accept, bool gzip, const std::string& method = "GET") const {
    return scrapePage(keptHandler_, accept, gzip, method);
  }
  PageAnswer scrapeFresh(const std::string& accept, bool gzip, const std::string& method = "GET") const {
    return scrapePage(freshHandler_, accept, gzip, method);
  }
  // Scrapes both with the same request: the kept page's answer, and the fresh one's.
  std::pair<PageAnswer, PageAnswer> scrapeBoth(const std::string& accept, bool gzip,
                                               const std::string& method = "GET") const {
    PageAnswer kept = scrapeKept(accept, gzip, method);
    PageAnswer fresh = scrapeFresh(accept, gzip, method);
    return {std::move(kept), std::move(fresh)};
  }
  // Scrapes both in every format, uncompressed, and expects one page from both.
  void expectSamePageInEveryFormat(const char* step) const {
    SCOPED_TRACE(step);
    for (const char* accept : kAccepts) {
      auto [kept, fresh] = scrapeBoth(accept, false);
      EXPECT_TRUE(kept.samePage(fresh)) << accept << "\n" << kept.page << "\n---\n" << fresh.page;
    }
  }

 private:
  metrics::Registry kept_;
  metrics::Registry fresh_;
  http::Handler keptHandler_;
  http::Handler freshHandler_;
};

}  // namespace testsupport
