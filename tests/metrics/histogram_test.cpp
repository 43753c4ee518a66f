// Histogram families: their text and protobuf forms, the gathering's checks, and kept pages.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "internal/number_format.hpp"
#include "metrics/exposition.hpp"
#include "metrics/histogram_counts.hpp"
#include "metrics/registry.hpp"
#include "support/collectors.hpp"
#include "support/fake_response_writer.hpp"
#include "support/kept_and_fresh.hpp"
#include "support/metric_families.hpp"

namespace metrics {
namespace {

using httptest::FakeResponseWriter;
using httptest::scrapeRequest;
using testsupport::DecodedFamily;
using testsupport::DecodedSample;
using testsupport::Gauges;
using testsupport::ScriptCollector;
using testsupport::UnversionedView;

// One histogram sample as a test wants it sent. The two vectors run side by side: cumulative[i]
// counts the observations up to and including bounds[i]. Nothing here checks that they match in
// length or order, which leaves tests free to pick their figures.
struct HistogramRow {
  std::vector<std::string> labelValues;
  std::vector<double> bounds;
  // Each count includes the ones before it. With kBounds, {1, 3, 3} means one observation up to
  // 0.05, two more up to 2.5 and none between 2.5 and 60.
  std::vector<std::uint64_t> cumulative;
  // Covers the observations above the last bound too, which no entry of cumulative shows: a count
  // of 4 beside {1, 3, 3} puts one observation above 60.
  std::uint64_t count;
  double sum;
};

// Sends the rows of one histogram descriptor, in order; reports a version when asked to.
class HistogramCollector : public Collector {
 public:
  HistogramCollector(Desc desc, std::vector<HistogramRow> rows, bool versioned = false)
      : desc_(std::move(desc)), rows_(std::move(rows)), versioned_(versioned) {}

  // Hands out the address of the member, so the pointer is good only as long as this collector
  // lives.
  void Describe(std::vector<const Desc*>& out) const override { out.push_back(&desc_); }
  void Collect(SampleSink& out) const override {
    for (const HistogramRow& row : rows_) {
      // The views point into the strings of rows_, which outlive the call below; only the vector
      // of views is temporary.
      std::vector<std::string_view> values(row.labelValues.begin(), row.labelValues.end());
      out.SendHistogram(desc_, values, {row.bounds, row.cumulative, row.count, row.sum});
    }
  }
  // A fixed version is right here because the rows never change after construction. Without a
  // version the family has to be gathered afresh for each page.
  std::optional<std::uint64_t> ChangeVersion() const override {
    if (!versioned_) return std::nullopt;
    return 1;
  }

 private:
  Desc desc_;
  std::vector<HistogramRow> rows_;
  bool versioned_;
};

// A fraction below one, one above it and a whole number, so that the le values show how bounds are
// written: the last must come out as "60", with no decimal point.
const std::vector<double> kBounds = {0.05, 2.5, 60};

// The rows are sent in the reverse of their label order, so a page that lists get_tenants first
// shows that the samples were sorted. The middle row has quotes and a line feed that the text form
// must escape, and the last is a histogram without a single observation.
std::shared_ptr<HistogramCollector> CallDurations(bool versioned = false) {
  return std::make_shared<HistogramCollector>(
      Desc{"api_seconds", "Call durations.", {"request"}},
      std::vector<HistogramRow>{{{"whoami"}, kBounds, {1, 3, 3}, 4, 75.5},
                                {{"say \"hi\"\n"}, kBounds, {0, 0, 1}, 1, 7},
                                {{"get_tenants"}, kBounds, {0, 0, 0}, 0, 0}},
      versioned);
}

// Runs one request through the handler and returns the recorded answer. A null accept sends no
// Accept header at all, which is how the tests ask for the plain text page.
FakeResponseWriter Scrape(const http::Handler& handler, const char* accept = nullptr) {
  FakeResponseWriter response;
  std::vector<std::pair<std::string, std::string>> headers;
  if (accept) headers.emplace_back("Accept", accept);
  handler(httptest::scrapeRequest(std::move(headers)), response);
  return response;
}

// The page without the handler's own families, which every page ends with.
std::string WithoutInstrumentation(const std::string& page) {
  // This needs the in-flight family to be the first of the handler's own and the test's families
  // to sort before it, which is why their names start with a, b or c. If the marker is not on the
  // page, find gives npos and the whole page comes back.
  return page.substr(0, page.find("# HELP estate_exporter_scrapes_in_flight"));
}

TEST(Histogram, TextFormWritesCumulativeBucketsThenSumAndCount) {
  Registry registry;
  ASSERT_EQ(registry.Register(CallDurations()), "");
  // No labels, numbers in exponent form, a sum that is not round.
  ASSERT_EQ(registry.Register(std::make_shared<HistogramCollector>(
                Desc{"big_seconds", "Big.", {}},
                std::vector<HistogramRow>{{{}, {0.00001, 1000000}, {1234567, 1234567}, 1234568, 0.1 + 0.2}})),
            "");
  // A plain gauge after the histograms shows that the next family starts cleanly behind the last
  // _count line.
  ASSERT_EQ(registry.Register(Gauges({"c_after", "After.", {}}, {{{}, 1}})), "");
  http::Handler handler = ExpositionHandler(registry);
  // The +Inf line repeats the count and not the last bucket: whoami has 3 observations up to 60
  // but 4 in +Inf. Samples come in order of label value, and 0.1 + 0.2 keeps all its digits, since
  // a shorter number would read back as a different double.
  EXPECT_EQ(WithoutInstrumentation(Scrape(handler).body),
            "# HELP api_seconds Call durations.\n"
            "# TYPE api_seconds histogram\n"
            "api_seconds_bucket{request=\"get_tenants\",le=\"0.05\"} 0\n"
            "api_seconds_bucket{request=\"get_tenants\",le=\"2.5\"} 0\n"
            "api_seconds_bucket{request=\"get_tenants\",le=\"60\"} 0\n"
            "api_seconds_bucket{request=\"get_tenants\",le=\"+Inf\"} 0\n"
            "api_seconds_sum{request=\"get_tenants\"} 0\n"
            "api_seconds_count{request=\"get_tenants\"} 0\n"
            "api_seconds_bucket{request=\"say \\\"hi\\\"\\n\",le=\"0.05\"} 0\n"
            "api_seconds_bucket{request=\"say \\\"hi\\\"\\n\",le=\"2.5\"} 0\n"
            "api_seconds_bucket{request=\"say \\\"hi\\\"\\n\",le=\"60\"} 1\n"
            "api_seconds_bucket{request=\"say \\\"hi\\\"\\n\",le=\"+Inf\"} 1\n"
            "api_seconds_sum{request=\"say \\\"hi\\\"\\n\"} 7\n"
            "api_seconds_count{request=\"say \\\"hi\\\"\\n\"} 1\n"
            "api_seconds_bucket{request=\"whoami\",le=\"0.05\"} 1\n"
            "api_seconds_bucket{request=\"whoami\",le=\"2.5\"} 3\n"
            "api_seconds_bucket{request=\"whoami\",le=\"60\"} 3\n"
            "api_seconds_bucket{request=\"whoami\",le=\"+Inf\"} 4\n"
            "api_seconds_sum{request=\"whoami\"} 75.5\n"
            "api_seconds_count{request=\"whoami\"} 4\n"
            "# HELP big_seconds Big.\n"
            "# TYPE big_seconds histogram\n"
            "big_seconds_bucket{le=\"1e-05\"} 1.234567e+06\n"
            "big_seconds_bucket{le=\"1e+06\"} 1.234567e+06\n"
            "big_seconds_bucket{le=\"+Inf\"} 1.234568e+06\n"
            "big_seconds_sum 0.30000000000000004\n"
            "big_seconds_count 1.234568e+06\n"
            "# HELP c_after After.\n"
            "# TYPE c_after gauge\n"
            "c_after 1\n");
}

TEST(Histogram, ProtobufTextFormsLeaveTheInfBucketToTheCount) {
  Registry registry;
  ASSERT_EQ(registry.Register(std::make_shared<HistogramCollector>(
                Desc{"a_hist", "H.", {"k"}}, std::vector<HistogramRow>{{{"v"}, {0.5, 1}, {2, 3}, 5, 4.25}})),
            "");
  http::Handler handler = ExpositionHandler(registry);
  // Only the start is compared, because the handler's own families follow. Of the 5 observations 3
  // are in the last bucket, so the 2 above the bound 1 can be seen only from sample_count.
  const std::string compact = Scrape(handler, testsupport::kCompactTextAccept).body;
  EXPECT_TRUE(compact.starts_with(
      "name:\"a_hist\" help:\"H.\" type:HISTOGRAM metric:<label:<name:\"k\" value:\"v\" > "
      "histogram:<sample_count:5 sample_sum:4.25 "
      "bucket:<cumulative_count:2 upper_bound:0.5 > "
      "bucket:<cumulative_count:3 upper_bound:1 > > >\n"))
      << compact;
  const std::string text = Scrape(handler, testsupport::kProtoTextAccept).body;
  EXPECT_TRUE(
      text.starts_with("name: \"a_hist\"\n"
                       "help: \"H.\"\n"
                       "type: HISTOGRAM\n"
                       "metric: <\n"
                       "  label: <\n"
                       "    name: \"k\"\n"
                       "    value: \"v\"\n"
                       "  >\n"
                       "  histogram: <\n"
                       "    sample_count: 5\n"
                       "    sample_sum: 4.25\n"
                       "    bucket: <\n"
                       "      cumulative_count: 2\n"
                       "      upper_bound: 0.5\n"
                       "    >\n"
                       "    bucket: <\n"
                       "      cumulative_count: 3\n"
                       "      upper_bound: 1\n"
                       "    >\n"
                       "  >\n"
                       ">\n\n"))
      << text;
}

// The text form of decoded histogram families, as a scraper rebuilds it: the +Inf bucket is
// the count.
std::string AsText(const std::vector<DecodedFamily>& families) {
  std::string page;
  // Uses the library's formatter because the result is compared with a real page: std::to_string
  // would turn the sum 1e-3 into 0.001000.
  auto number = [](double value) {
    char buffer[kNumberBufferSize];
    return std::string(buffer, FormatSampleValue(value, buffer));
  };
  for (const DecodedFamily& f : families) {
    // Type 4 is the histogram in the protobuf enum. Families of other types, such as the handler's
    // counters and gauges, are passed over, as the page compared with has them cut off.
    if (f.type != 4) continue;
    page += "# HELP " + f.name + " " + f.help + "\n# TYPE " + f.name + " histogram\n";
    for (const DecodedSample& s : f.samples) {
      std::string labels;
      // Values go in unescaped, so this rebuilds the page only for label values without quotes,
      // backslashes or line feeds. Each pair ends in a comma, which leaves room for le to follow.
      for (const auto& [name, value] : s.labels) labels += name + "=\"" + value + "\",";
      auto line = [&](const std::string& suffix, const std::string& le, double value) {
        std::string all = labels + (le.empty() ? "" : "le=\"" + le + "\",");
        // Drops the last comma and adds the braces: request="whoami",le="0.05", becomes
        // {request="whoami",le="0.05"}. A sum or count without labels gets no braces at all, as in
        // "b_no_buckets_sum 3".
        if (!all.empty()) all = "{" + all.substr(0, all.size() - 1) + "}";
        page += f.name + suffix + all + " " + number(value) + "\n";
      };
      for (const auto& [cumulative, bound] : s.buckets)
        line("_bucket", number(bound), static_cast<double>(cumulative));
      line("_bucket", "+Inf", static_cast<double>(s.count));
      line("_sum", "", s.sum);
      line("_count", "", static_cast<double>(s.count));
    }
  }
  return page;
}

TEST(Histogram, DelimitedProtobufCarriesWhatTheTextFormShows) {
  Registry registry;
  // The login row has counts of 300, which take two bytes as a protobuf varint, where the other
  // rows fit in one. Its sum of 1e-3 has no exact binary form and must still survive the trip.
  ASSERT_EQ(registry.Register(std::make_shared<HistogramCollector>(
                Desc{"api_seconds", "Call durations.", {"request"}},
                std::vector<HistogramRow>{{{"whoami"}, kBounds, {1, 3, 3}, 4, 75.5},
                                          {{"get_tenants"}, kBounds, {0, 0, 0}, 0, 0},
                                          {{"login"}, kBounds, {300, 300, 300}, 300, 1e-3}})),
            "");
  // A histogram without bounds is valid: its text form is a +Inf line of 2, the sum 3 and the
  // count 2, and its protobuf form has no bucket at all.
  ASSERT_EQ(registry.Register(
                std::make_shared<HistogramCollector>(Desc{"b_no_buckets", "Only a count and a sum.", {}},
                                                     std::vector<HistogramRow>{{{}, {}, {}, 2, 3}})),
            "");
  http::Handler handler = ExpositionHandler(registry);
  const std::vector<DecodedFamily> families =
      testsupport::readDelimitedFamilies(Scrape(handler, testsupport::kDelimitedAccept).body);
  // At least two, not exactly two, because the handler's own families are decoded as well.
  ASSERT_GE(families.size(), 2u);
  EXPECT_EQ(families[0].name, "api_seconds");
  EXPECT_EQ(families[0].type, 4u);
  ASSERT_EQ(families[0].samples.size(), 3u);
  // Finite bounds only: Prometheus' own clients leave the +Inf bucket out of this form too.
  const DecodedSample& whoami = families[0].samples[2];
  // Each pair is the cumulative count and then the bound. Index 2 is whoami, since the samples are
  // sorted: get_tenants, login, whoami.
  EXPECT_EQ(whoami.buckets, (std::vector<std::pair<std::uint64_t, double>>{{1, 0.05}, {3, 2.5}, {3, 60}}));
  EXPECT_EQ(whoami.count, 4u);
  EXPECT_EQ(whoami.sum, 75.5);
  // Ties the two forms together: the page rebuilt from the decoded protobuf must equal the text
  // page that the same handler writes.
  EXPECT_EQ(AsText(families), WithoutInstrumentation(Scrape(handler).body));
}

TEST(Histogram, GatheringRejectsHistogramsThatCannotBeWritten) {
  // One way to send a bad histogram. The send function gets the good descriptor from the loop
  // below, and errorPart is a piece of the message that must come back, so that a rejection for
  // another reason does not pass.
  struct Case {
    const char* name;
    std::function<void(SampleSink&, const Desc& good)> send;
    std::string errorPart;
  };
  static const Desc withLe{"with_le", "h", {"le"}};
  const std::vector<double> bounds = {1, 2};
  const std::vector<std::uint64_t> counts = {1, 2};
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"a label named le",
       [&](SampleSink& o, const Desc&) {
         // Bounds and counts are in order here, so the label name is the only thing to reject. The
         // bucket lines add an le label of their own, and a line cannot carry two.
         o.Histogram(withLe, {"x"}, {bounds, counts, 2, 1});
       },
       "has a label named \"le\""},
      {"one number for a histogram",
       [](SampleSink& o, const Desc& good) {
         // Send takes a single number, so the sample claims the histogram type but has no buckets
         // to write.
         std::string_view v = "w";
         o.Send(good, MetricType::Histogram, {&v, 1}, 1);
       },
       "sent without its buckets"},
      {"a gauge in a histogram family", [](SampleSink& o, const Desc& good) { o.Gauge(good, {"w"}, 1); },
       "has type gauge but its family has type histogram"},
      {"bounds out of order",
       [&](SampleSink& o, const Desc& good) {
         const double unsorted[] = {2, 1};
         o.Histogram(good, {"w"}, {unsorted, counts, 2, 1});
       },
       "not in increasing order"},
      {"a bound given twice",
       [&](SampleSink& o, const Desc& good) {
         const double twice[] = {1, 1};
         o.Histogram(good, {"w"}, {twice, counts, 2, 1});
       },
       "not in increasing order"},
      {"counts that decrease",
       [&](SampleSink& o, const Desc& good) {
         const std::uint64_t falling[] = {2, 1};
         o.Histogram(good, {"w"}, {bounds, falling, 2, 1});
       },
       "bucket counts that decrease"},
      {"more in a bucket than in all",
       [&](SampleSink& o, const Desc& good) {
         // The last bucket holds 2 observations and the total is 1, so the +Inf bucket, which is
         // the total, would be smaller than the one before it.
         o.Histogram(good, {"w"}, {bounds, counts, 1, 1});
       },
       "more observations in its buckets than in all"},
      {"a count missing",
       [&](SampleSink& o, const Desc& good) {
         const std::uint64_t one[] = {1};
         o.Histogram(good, {"w"}, {bounds, one, 2, 1});
       },
       "2 bucket bounds but 1 bucket counts"},
      {"an infinite bound",
       [&](SampleSink& o, const Desc& good) {
         // The +Inf bucket is written from the count, so an infinite bound would put it on the
         // page twice.
         const double infinite[] = {1, inf};
         o.Histogram(good, {"w"}, {infinite, counts, 2, 1});
       },
       "not a finite number"},
      {"a bound that is not a number",
       [&](SampleSink& o, const Desc& good) {
         // Comparisons with NaN are false whichever way they are written, so a test of the order
         // alone can miss it. The expected message is the one about finite numbers.
         const double nan[] = {std::nan(""), 1};
         o.Histogram(good, {"w"}, {nan, counts, 2, 1});
       },
       "not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the registry, and so destroyed after it, because the collector's function
    // refers to it.
    Desc good{"good", "good help", {"k"}};
    Registry registry;
    registry.Register(std::make_shared<ScriptCollector>([&](SampleSink& out) {
      // A good sample on either side of the bad one shows that only the bad one is dropped. The
      // count of 3 over buckets that reach 2 is allowed: one observation lies above the last
      // bound.
      out.Histogram(good, {"first"}, {bounds, counts, 3, 1});
      c.send(out, good);
      out.Histogram(good, {"last"}, {bounds, counts, 2, 1});
    }));
    Gathering g = registry.Gather();
    ASSERT_EQ(g.errors().size(), 1u);
    EXPECT_NE(g.errors()[0].find(c.errorPart), std::string::npos) << g.errors()[0];
    ASSERT_EQ(g.families().size(), 1u);
    ASSERT_EQ(g.families()[0].samples.size(), 2u);
    EXPECT_EQ(g.families()[0].samples[0].labels[0].value, "first");
    // The bad sample must not have disturbed its neighbour, so the first one still has its own
    // count.
    EXPECT_EQ(g.families()[0].samples[0].histogram->count, 3u);
    EXPECT_EQ(g.families()[0].samples[1].labels[0].value, "last");
  }
}

TEST(Histogram, RepeatedLabelValuesAreRejectedWithTheSampleShown) {
  Desc desc{"h", "h", {"k"}};
  const double bounds[] = {0.5};
  const std::uint64_t counts[] = {1};
  Registry registry;
  registry.Register(std::make_shared<ScriptCollector>([&](SampleSink& out) {
    out.Histogram(desc, {"a"}, {bounds, counts, 1, 0.25});
    // Same label value, but a different count and sum, so the error text and the kept sample can
    // be told apart: the error must show 2 and 0.75, the family must keep 0.25.
    out.Histogram(desc, {"a"}, {bounds, counts, 2, 0.75});
  }));
  Gathering g = registry.Gather();
  ASSERT_EQ(g.errors().size(), 1u);
  EXPECT_EQ(
      g.errors()[0],
      "collected metric \"h\" { label:<name:\"k\" value:\"a\" > histogram:<sample_count:2 sample_sum:0.75 "
      "bucket:<cumulative_count:1 upper_bound:0.5 > > } was collected before with the same name and "
      "label values");
  ASSERT_EQ(g.families().size(), 1u);
  EXPECT_EQ(g.families()[0].samples[0].histogram->sum, 0.25);  // the first one is kept
}

// A family named like one of the series a histogram writes would put two families' lines
// under one name on the page.
TEST(Histogram, NamesOfItsSeriesAreTakenFromOtherFamilies) {
  struct Case {
    const char* name;
    const char* other;
    MetricType otherType;
    // Sends lat as a gauge instead. A gauge writes no _count series, so lat_count is then free for
    // another family.
    bool histogramIsGauge;
    bool clash;
  } cases[] = {
      {"bucket", "lat_bucket", MetricType::Gauge, false, true},
      {"sum", "lat_sum", MetricType::Counter, false, true},
      {"count", "lat_count", MetricType::Gauge, false, true},
      {"another suffix", "lat_total", MetricType::Counter, false, false},
      {"beside a gauge of the base name", "lat_count", MetricType::Gauge, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double bounds[] = {1};
    const std::uint64_t counts[] = {1};
    Desc lat{"lat", "Latency.", {}};
    Desc other{c.other, "Other.", {"k"}};
    Desc first{"first", "f", {}};
    Registry registry;
    registry.Register(std::make_shared<ScriptCollector>([&](SampleSink& out) {
      out.Gauge(first, {}, 1);
      if (c.histogramIsGauge) {
        out.Gauge(lat, {}, 1);
      } else {
        out.Histogram(lat, {}, {bounds, counts, 1, 0.5});
      }
      std::string_view a = "a", b = "b";
      // Two samples, so that an error for each of them would show up as two errors instead of one.
      out.Send(other, c.otherType, {&b, 1}, 1);
      out.Send(other, c.otherType, {&a, 1}, 2);
    }));
    Gathering g = registry.Gather();
    std::vector<std::string> names;
    for (const Family& f : g.families()) names.emplace_back(f.name);
    if (c.clash) {
      ASSERT_EQ(g.errors().size(), 1u) << "one error for the whole family";
      EXPECT_EQ(g.errors()[0], std::string("collected metric family \"") + c.other +
                                   "\" has the name of a series of the histogram \"lat\"");
      EXPECT_EQ(names, (std::vector<std::string>{"first", "lat"}));
    } else {
      // The message after << is evaluated only when the check fails, so errors()[0] is not read
      // while the list is empty.
      EXPECT_TRUE(g.errors().empty()) << g.errors()[0];
      EXPECT_EQ(names, (std::vector<std::string>{"first", "lat", c.other}));
    }
  }
}

// The clash here is between a kept family and one gathered afresh, so it has to be found even on a
// page for which the histogram was not gathered again.
TEST(Histogram, KeptHistogramPagesAreTheFreshPagesAndClashesStillFail) {
  struct Case {
    const char* name;
    const char* freshFamily;
    int status;
  } cases[] = {
      {"beside an unrelated family", "api_seconds_total", 200},
      {"beside a family that takes its count's name", "api_seconds_count", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = CallDurations(/*versioned=*/true);
    auto fresh = Gauges({c.freshFamily, "Fresh.", {}}, {{{}, 3}});
    testsupport::KeptAndFreshPages pages;
    for (std::shared_ptr<Collector> collector : std::vector<std::shared_ptr<Collector>>{kept, fresh}) {
      ASSERT_TRUE(pages.add(collector));
    }
    pages.serve();
    for (const char* accept : {"", testsupport::kDelimitedAccept, testsupport::kProtoTextAccept,
                               testsupport::kCompactTextAccept}) {
      for (int twice = 0; twice < 2; ++twice) {  // the second page is made of the kept form
        auto [got, want] = pages.scrapeBoth(accept, false);
        EXPECT_EQ(got.status, c.status);
        // Holds for the 500 answers too: the error text must be the same whether the histogram was
        // kept or gathered anew.
        EXPECT_EQ(got.body, want.body);
      }
    }
  }
}

TEST(HistogramCounts, BoundsAreInclusiveAndCountsCumulative) {
  HistogramCounts counts({0.05, 0.1, 1});
  // 0.01 and 0.05 go into the first bucket, as a bound includes itself, 0.0500001 into the second
  // and 1.0 into the third, which adds up to 2, 3, 4. 7.0 and NaN are in none of them and raise
  // only the count, to 6.
  for (double seconds : {0.01, 0.05, 0.0500001, 1.0, 7.0, std::nan("")}) counts.Observe(seconds);
  HistogramValue value = counts.Value();
  EXPECT_EQ(std::vector<std::uint64_t>(value.cumulativeCounts.begin(), value.cumulativeCounts.end()),
            (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(value.count, 6u);  // what is above every bound, or no number at all, counts in +Inf only
  // Adding NaN to a sum makes it NaN for good, so the sum of ordinary values needs the second
  // object below.
  EXPECT_TRUE(std::isnan(value.sum));
  EXPECT_EQ(std::vector<double>(value.upperBounds.begin(), value.upperBounds.end()),
            (std::vector<double>{0.05, 0.1, 1}));

  // The larger value comes first, to show that the order of observations does not matter. 1.5 and
  // 0.25 are exact in binary, so their sum can be compared with ==; the buckets are 1 up to 1 and
  // 2 up to 2.
  HistogramCounts fresh({1, 2});
  fresh.Observe(1.5);
  fresh.Observe(0.25);
  EXPECT_EQ(fresh.Value().sum, 1.75);
  EXPECT_EQ(fresh.Value().cumulativeCounts[0], 1u);
  EXPECT_EQ(fresh.Value().cumulativeCounts[1], 2u);
}

}  // namespace
}  // namespace metrics
