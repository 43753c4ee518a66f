// Pages made of kept families must be the pages a fresh gathering gives, byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/body_writer.hpp"
#include "internal/deflate_pieces.hpp"
#include "internal/gather_from.hpp"
#include "internal/kept_families.hpp"
#include "internal/page.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/collectors.hpp"
#include "support/fake_response_writer.hpp"
#include "support/inflate.hpp"
#include "support/kept_and_fresh.hpp"

namespace metrics {
namespace {

using httptest::FakeResponseWriter;
using httptest::scrapeRequest;
using testsupport::Inflate;
using testsupport::Row;
using testsupport::UnversionedView;
using testsupport::VersionedCollector;

using testsupport::KeptAndFreshPages;
using testsupport::PageAnswer;

// Sends what the test last set, on every gathering, without a version: a family that must be
// gathered fresh each time.
class FreshCollector : public Collector {
 public:
  explicit FreshCollector(Desc desc) : desc_(std::move(desc)) {}
  void Describe(std::vector<const Desc*>& out) const override { out.push_back(&desc_); }
  void Collect(SampleSink& out) const override {
    std::string_view labels[] = {label_};
    out.Gauge(desc_, {labels, desc_.labelNames.size()}, value_.load());
  }
  void Set(std::string label, double value) {
    label_ = std::move(label);
    value_ = value;
  }

 private:
  Desc desc_;
  std::string label_ = "x";
  std::atomic<double> value_{0};
};

// One registry whose versioned collectors are kept, one that gathers the same collectors
// afresh every time, and a handler on each. Family names interleave kept and fresh ones:
// a_ fresh, b_ kept, c_ fresh, d_ kept, then the handler's own estate_exporter_, z_ fresh.
struct TwoPages {
  std::shared_ptr<FreshCollector> aFresh = std::make_shared<FreshCollector>(Desc{"a_fresh", "Fresh a.", {}});
  std::shared_ptr<VersionedCollector> bKept = std::make_shared<VersionedCollector>(
      Desc{"b_kept", "Kept b, with \\ and\nline.", {"tenant", "kind"}}, std::vector<Row>{});
  std::shared_ptr<FreshCollector> cFresh =
      std::make_shared<FreshCollector>(Desc{"c_fresh", "Fresh c.", {"which"}});
  std::shared_ptr<VersionedCollector> dKept =
      std::make_shared<VersionedCollector>(Desc{"d_kept", "Kept d.", {"name"}}, std::vector<Row>{});
  std::shared_ptr<FreshCollector> zFresh = std::make_shared<FreshCollector>(Desc{"z_fresh", "Fresh z.", {}});

  KeptAndFreshPages pages;

  TwoPages() {
    for (std::shared_ptr<Collector> c :
         std::vector<std::shared_ptr<Collector>>{aFresh, bKept, cFresh, dKept, zFresh}) {
      pages.add(c);
    }
    pages.serve();
  }

  // Scrapes both with the same request and checks that the answers are the same; returns the
  // status.
  int ScrapeBoth(const char* accept, bool gzip, const std::string& method = "GET") {
    auto [got, want] = pages.scrapeBoth(accept, gzip, method);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.contentType, want.contentType);
    EXPECT_EQ(got.contentEncoding, want.contentEncoding);
    EXPECT_EQ(got.contentTypeOptions, want.contentTypeOptions);
    EXPECT_EQ(got.page, want.page);  // decompressed when gzip
    return got.status;
  }
};

TEST(KeptPage, RandomChangesAndScrapesInEveryFormatMatchAFreshGathering) {
  TwoPages pages;
  std::mt19937 random(20261216);
  const std::vector<std::string> tenants = {"acme", "Zürich",     "quote\"d", "back\\slash",
                                            "",     "line\nfeed", "beta"};
  const double values[] = {0,           1, -1, 0.5, 1234567, 1e-5, std::numeric_limits<double>::infinity(),
                           std::nan("")};
  auto rowsOf = [&](std::size_t count, std::size_t labels) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::string> labelValues;
      for (std::size_t l = 0; l < labels; ++l) labelValues.push_back(tenants[random() % tenants.size()]);
      rows.push_back({labelValues, values[random() % std::size(values)]});
    }
    return rows;
  };
  int answered500 = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    switch (random() % 6) {
      case 0:  // a store into b (with few label values, a clash now and then)
        pages.bKept->Set(rowsOf(random() % 6, 2));
        break;
      case 1:
        pages.dKept->Set(rowsOf(random() % 4, 1));
        break;
      case 2:  // the fresh families change at every scrape anyway; here their texts change too
        pages.cFresh->Set(tenants[random() % tenants.size()], values[random() % std::size(values)]);
        break;
      default: {
        int status = pages.ScrapeBoth(testsupport::kAccepts[random() % std::size(testsupport::kAccepts)],
                                      random() % 2 == 0, random() % 5 == 0 ? "HEAD" : "GET");
        answered500 += status == 500;
        break;
      }
    }
    pages.aFresh->Set("", step);
    pages.zFresh->Set("", -step);
    if (HasFailure()) break;
  }
  // Both outcomes must have come up for the run to say anything about either.
  EXPECT_GT(answered500, 0);
}

TEST(KeptPage, ErrorsOfKeptAndFreshCollectorsComeInRegistrationOrderAndGoAway) {
  // Each case registers a kept collector holding a clash and a fresh one with a bad label
  // value, in the given order; the 500 text must list both errors in that order.
  for (bool keptFirst : {true, false}) {
    SCOPED_TRACE(keptFirst);
    auto kept = std::make_shared<VersionedCollector>(Desc{"twice", "Twice.", {"t"}},
                                                     std::vector<Row>{{{"a"}, 1}, {{"a"}, 2}, {{"b"}, 3}});
    auto badText = std::make_shared<FreshCollector>(Desc{"bad_text", "Bad.", {"v"}});
    badText->Set("\xff", 1);
    KeptAndFreshPages pages;
    std::vector<std::shared_ptr<Collector>> order = {kept, badText};
    if (!keptFirst) std::swap(order[0], order[1]);
    for (const auto& c : order) ASSERT_TRUE(pages.add(c));
    pages.serve();

    for (bool gzip : {false, true, false}) {  // the third scrape finds the clash kept
      auto [got, want] = pages.scrapeBoth("", gzip);
      EXPECT_EQ(got.status, 500);
      EXPECT_EQ(got.body, want.body);
      EXPECT_EQ(got.contentType.value_or(""), "text/plain; charset=utf-8");
      EXPECT_FALSE(got.contentEncoding.has_value());
    }
    const std::string expectedStart =
        "An error has occurred while serving metrics:\n\n2 error(s) occurred:\n* ";
    const std::string body = pages.scrapeBoth("", false).first.body;
    EXPECT_TRUE(body.starts_with(expectedStart + (keptFirst ? "collected metric \"twice\"" : "label value")))
        << body;

    // The clash goes, and so does the bad text: back to 200, with the page of a fresh gathering.
    kept->Set({{{"a"}, 1}, {{"b"}, 3}});
    badText->Set("ok", 1);
    for (bool gzip : {false, true}) {
      auto [got, want] = pages.scrapeBoth("", gzip);
      EXPECT_EQ(got.status, 200);
      const std::string& page = got.page;  // decompressed when gzip
      EXPECT_EQ(page, want.page);
      EXPECT_NE(page.find("estate_exporter_scrapes_total{code=\"500\"} 4\n"), std::string::npos)
          << "the 500 answers are counted";
    }
  }
}

// Sends samples of a family it does not describe, as a collector may.
class UndescribedCollector : public Collector {
 public:
  explicit UndescribedCollector(std::vector<Row> rows) : rows_(std::move(rows)) {}
  void Describe(std::vector<const Desc*>&) const override {}
  void Collect(SampleSink& out) const override {
    for (const Row& row : rows_) {
      std::string_view value = row.labelValues.front();
      out.Gauge(desc_, {&value, 1}, row.value);
    }
  }

 private:
  Desc desc_{"shared", "Shared.", {"t"}};
  std::vector<Row> rows_;
};

TEST(KeptPage, AFamilyThatTwoCollectorsFeedIsGatheredWhole) {
  struct Case {
    const char* name;
    std::vector<Row> freshRows;
    int status;
  } cases[] = {
      {"the samples merge into one family", {{{"c"}, 3}, {{"a"}, 1}}, 200},
      {"the same label values clash", {{{"b"}, 9}}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept =
        std::make_shared<VersionedCollector>(Desc{"shared", "Shared.", {"t"}}, std::vector<Row>{{{"b"}, 2}});
    auto fresh = std::make_shared<UndescribedCollector>(c.freshRows);
    KeptAndFreshPages pages;
    for (std::shared_ptr<Collector> collector : std::vector<std::shared_ptr<Collector>>{kept, fresh}) {
      ASSERT_TRUE(pages.add(collector));
    }
    pages.serve();
    for (const char* accept : testsupport::kAccepts) {
      auto [got, want] = pages.scrapeBoth(accept, false);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.body, want.body);
    }
  }
}

TEST(KeptPage, KeptFamiliesAreGatheredOncePerVersionAndFormat) {
  auto kept =
      std::make_shared<VersionedCollector>(Desc{"kept", "Kept.", {"t"}}, std::vector<Row>{{{"a"}, 1}});
  auto counted = std::make_shared<VersionedCollector>(Desc{"fresh", "Fresh.", {}}, std::vector<Row>{{{}, 1}});
  Registry registry;
  ASSERT_EQ(registry.Register(kept), "");
  ASSERT_EQ(registry.Register(std::make_shared<UnversionedView>(counted)), "");
  http::Handler handler = ExpositionHandler(registry);
  auto scrape = [&](const char* accept, bool gzip) {
    FakeResponseWriter r;
    handler(httptest::scrapeRequest(testsupport::scrapeHeaders(accept, gzip)), r);
    std::string page = gzip ? Inflate(r.body) : r.body;
    EXPECT_EQ(r.status, 200);
    return page;
  };
  // Each step: a scrape (or a store) and the number of times the kept collector has run by then.
  struct Step {
    const char* what;
    const char* accept;
    bool gzip;
    bool store;
    int collects;
  } steps[] = {
      {"first text page", testsupport::kAccepts[0], false, false, 1},
      {"text again", testsupport::kAccepts[0], false, false, 1},
      {"gzip text compresses the kept text", testsupport::kAccepts[0], true, false, 1},
      {"gzip text again", testsupport::kAccepts[0], true, false, 1},
      {"protobuf is another format", testsupport::kAccepts[1], false, false, 2},
      {"gzip protobuf compresses the kept protobuf", testsupport::kAccepts[1], true, false, 2},
      {"a store", nullptr, false, true, 2},
      {"gzip text after the store makes the plain form too", testsupport::kAccepts[0], true, false, 3},
      {"plain text", testsupport::kAccepts[0], false, false, 3},
      {"gzip text once more", testsupport::kAccepts[0], true, false, 3},
  };
  int scrapes = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.store) {
      kept->Set({{{"a"}, 2}, {{"b"}, 3}});
    } else {
      std::string page = scrape(step.accept, step.gzip);
      ++scrapes;
      if (step.accept == testsupport::kAccepts[0]) {
        EXPECT_NE(page.find(kept->collects() >= 3 ? "kept{t=\"b\"} 3\n" : "kept{t=\"a\"} 1\n"),
                  std::string::npos)
            << page;
      }
    }
    EXPECT_EQ(kept->collects(), step.collects);
    EXPECT_EQ(counted->collects(), scrapes) << "a collector without a version runs at every scrape";
  }
}

TEST(KeptPage, AChangeWhileTheCollectorRunsIsSeenByTheNextScrape) {
  auto kept =
      std::make_shared<VersionedCollector>(Desc{"kept", "Kept.", {"t"}}, std::vector<Row>{{{"old"}, 1}});
  Registry registry;
  ASSERT_EQ(registry.Register(kept), "");
  http::Handler handler = ExpositionHandler(registry);
  // The store lands after the collector has sent the old rows, before the page is kept.
  bool once = true;
  kept->SetDuringCollect([&] {
    if (std::exchange(once, false)) kept->Set({{{"new"}, 2}});
  });
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    once = true;
    kept->Set({{{"old"}, 1}});
    FakeResponseWriter first;
    handler(httptest::scrapeRequest(testsupport::scrapeHeaders("", gzip)), first);
    std::string firstPage = gzip ? Inflate(first.body) : first.body;
    EXPECT_NE(firstPage.find("kept{t=\"old\"} 1\n"), std::string::npos) << firstPage;
    FakeResponseWriter second;
    handler(httptest::scrapeRequest(testsupport::scrapeHeaders("", gzip)), second);
    std::string secondPage = gzip ? Inflate(second.body) : second.body;
    EXPECT_NE(secondPage.find("kept{t=\"new\"} 2\n"), std::string::npos) << secondPage;
    EXPECT_EQ(secondPage.find("t=\"old\""), std::string::npos) << secondPage;
  }
}

// Scrapes that need the same form at once share it: the collector runs once, and every page
// is whole. (Run under ThreadSanitizer too.)
TEST(KeptPage, ConcurrentScrapesMakeEachFormOnce) {
  std::vector<Row> rows;
  for (int i = 0; i < 400; ++i) rows.push_back({{"tenant-" + std::to_string(i)}, static_cast<double>(i)});
  auto kept = std::make_shared<VersionedCollector>(Desc{"kept", "Kept.", {"t"}}, rows);
  Registry registry;
  ASSERT_EQ(registry.Register(kept), "");
  http::Handler handler = ExpositionHandler(registry);
  constexpr int kThreads = 4;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    rows[static_cast<std::size_t>(round)].value = -1;
    kept->Set(rows);
    const int before = kept->collects();
    std::atomic<int> ready{0};
    std::atomic<int> whole{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        FakeResponseWriter r;
        handler(httptest::scrapeRequest(testsupport::scrapeHeaders("", t % 2 == 1)), r);
        std::string page = t % 2 == 1 ? Inflate(r.body) : r.body;
        whole += r.status == 200 && page.find("kept{t=\"tenant-399\"} 399\n") != std::string::npos &&
                 page.find("kept{t=\"tenant-" + std::to_string(round) + "\"} -1\n") != std::string::npos;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(whole.load(), kThreads);
    // One run for the text form, which the gzip form is compressed from.
    EXPECT_EQ(kept->collects() - before, 1);
  }
}

// What a gzip page is made of: text compressed as it is written, and pieces compressed before.
TEST(DeflatePieces, JoinWithWrittenTextIntoOneGzipStream) {
  std::string repetitive;
  for (int i = 0; i < 2000; ++i)
    repetitive += "sophos_firewall_up{name=\"fw-" + std::to_string(i % 50) + "\"} 1\n";
  // Each case is a body: 'w' a write of text, 'p' a kept piece, in order.
  struct Case {
    const char* name;
    std::string parts;
  } cases[] = {
      {"nothing at all", ""},
      {"text only", "w"},
      {"a piece only", "p"},
      {"text, piece, text", "wpw"},
      {"pieces one after the other", "ppp"},
      {"a piece first and last", "pwwp"},
      {"alternating", "wpwpwp"},
  };
  RawDeflater deflater;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MappedBytes> pieces;
    FakeResponseWriter out;
    BodyWriter writer;
    writer.Start(out, true);
    std::string expected;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // Texts that repeat what came before, so that a compressor that refers back across a
      // piece would show.
      std::string text = repetitive.substr(i * 997 % 5000, 3000 + i * 4096);
      if (c.parts[i] == 'w') {
        writer.Append(text);
      } else {
        pieces.emplace_back();
        deflater.AppendPiece(text, pieces.back());
        writer.AppendDeflated(
            {pieces.back().view(),
             static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))),
             text.size()});
      }
      expected += text;
    }
    writer.Finish();
    EXPECT_TRUE(out.body.starts_with(kGzipHeader));
    EXPECT_EQ(Inflate(out.body), expected);
  }
}

TEST(KeptFamilies, FormsNobodyAsksForAreLetGo) {
  auto kept = std::make_shared<VersionedCollector>(Desc{"kept", "Kept.", {}}, std::vector<Row>{{{}, 1}});
  KeptFamilies families;
  using std::chrono::minutes;
  const auto t0 = KeptFamilies::Clock::time_point() + std::chrono::hours(1);
  const std::uint64_t version = *kept->ChangeVersion();
  auto text = families.Get(*kept, version, Format::Text, false, t0);
  auto gzip = families.Get(*kept, version, Format::Text, true, t0 + minutes(1));
  EXPECT_EQ(families.KeptCount(), 2u);
  EXPECT_EQ(kept->collects(), 1) << "the gzip form is made from the kept text";
  EXPECT_EQ(families.Get(*kept, version, Format::Text, false, t0 + minutes(5) + std::chrono::seconds(30)),
            text);
  EXPECT_EQ(families.KeptCount(), 2u) << "the gzip form was asked for 4.5 minutes ago";
  EXPECT_EQ(families.Get(*kept, version, Format::Text, false, t0 + minutes(7)), text);
  EXPECT_EQ(families.KeptCount(), 1u) << "the gzip form was not asked for in 6 minutes";
  EXPECT_EQ(families.Get(*kept, version, Format::Text, false, t0 + minutes(30)), text)
      << "the form asked for is not let go by its own request";
  EXPECT_EQ(kept->collects(), 1);
  // A form of a later version than the caller read is good for it; an earlier one is not.
  kept->Set({{{}, 2}});
  auto later = families.Get(*kept, version + 1, Format::Text, false, t0 + minutes(31));
  EXPECT_NE(later, text);
  EXPECT_EQ(families.Get(*kept, version, Format::Text, false, t0 + minutes(31)), later);
  EXPECT_EQ(kept->collects(), 2);
}

// Between pages, what serves them holds the kept forms and each collector's last gathering at
// rest, but no large gathering storage, whichever collectors changed and whatever formats were
// asked for: it goes back to the system (the next rebuilt page maps it again in huge pages).
TEST(KeptPage, BetweenPagesNoLargeGatheringStorageIsHeld) {
  auto rows = [](int count, int changed) {
    std::vector<Row> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(
          {{"tenant-" + std::to_string(i / 50), "firewall-" + std::to_string(i)}, i == changed ? -1.0 : i});
    }
    return out;
  };
  // With a large collector gathered at every page too, which is gathered last and may take
  // what the others left.
  for (const bool withFresh : {false, true}) {
    SCOPED_TRACE(withFresh ? "with a large fresh collector" : "kept collectors only");
    Registry registry;
    PageGathering pages(registry);
    auto first =
        std::make_shared<VersionedCollector>(Desc{"first", "First.", {"tenant", "name"}}, rows(40'000, -1));
    auto second =
        std::make_shared<VersionedCollector>(Desc{"second", "Second.", {"tenant", "name"}}, rows(30'000, -1));
    ASSERT_EQ(registry.Register(first), "");
    ASSERT_EQ(registry.Register(second), "");
    if (withFresh) {
      ASSERT_EQ(registry.Register(
                    testsupport::Gauges(Desc{"fresh", "Fresh.", {"tenant", "name"}}, rows(50'000, -1))),
                "");
    }
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      if (round == 1) first->Set(rows(40'000, 20'000));  // taken up from the middle
      if (round == 2) second->Set(rows(30'000, 0));      // every sample again
      if (round == 3) first->Set(rows(40'000, 20'000));  // a store that changed nothing
      for (const bool gzip : {false, true}) {
        for (const Format format : {Format::Text, Format::ProtoDelimited}) {
          { pages.Gather(format, gzip); }
          const PageGathering::Figures figures = pages.CurrentFigures();
          EXPECT_GT(figures.resting, 0u);
          EXPECT_GT(figures.pool.largest, 1u << 20) << "the page's gatherings filled large storage";
          EXPECT_EQ(figures.pool.largeCount, 0u);
          EXPECT_EQ(figures.pool.idleLarge, 0u) << figures.pool.idleLarge << " bytes idle, "
                                                << figures.pool.largest << " filled by one gathering";
        }
      }
    }
  }
}

}  // namespace
}  // namespace metrics
