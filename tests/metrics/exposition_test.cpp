/*
 * Drives the metrics page handler with made-up requests and a response writer that records status,
 * headers, body and the size of each piece written. A test fills a registry with collectors, makes
 * a handler for it, scrapes, and compares the page as text, as protobuf or after unzipping. The
 * handler also reports on itself: its counters live on between scrapes, and a page shows the
 * scrapes finished before it, so the number and order of scrapes in a test decide the values
 * expected. Collectors added after the handler was made appear as well, because the registry is
 * consulted at each scrape.
 */
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/number_format.hpp"
#include "support/collectors.hpp"
#include "support/fake_response_writer.hpp"
#include "support/inflate.hpp"
#include "support/kept_and_fresh.hpp"
#include "support/metric_families.hpp"

namespace metrics {
namespace {

using httptest::FakeResponseWriter;
using httptest::scrapeRequest;
using testsupport::DecodedFamily;
using testsupport::DecodedSample;
using testsupport::Gauges;
using testsupport::Inflate;
using testsupport::ListCollector;
using testsupport::Row;

constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8";

// "<prefix><i>" (built with append: g++ 12 warns wrongly about operator+ on a literal here).
std::string Numbered(const char* prefix, int i) { return std::string(prefix).append(std::to_string(i)); }

// Runs one scrape and hands back the recorded answer. Without arguments it is a GET with no
// headers, which yields the uncompressed text page. Tests that need a special writer or expect an
// exception call the handler directly.
FakeResponseWriter Scrape(const http::Handler& handler,
                          std::vector<std::pair<std::string, std::string>> headers = {},
                          std::string method = "GET") {
  FakeResponseWriter response;
  handler(httptest::scrapeRequest(std::move(headers), std::move(method)), response);
  return response;
}

// The lines of the page that belong to one family (its HELP, TYPE and sample lines).
std::string FamilyLines(const std::string& page, const std::string& name) {
  // Picks one family out of a page so that it can be compared while others, such as the handler's
  // own counters, change from scrape to scrape.
  std::string out;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    // The line feed stays part of the line, so the result can be compared byte for byte and its
    // size is the family's true size on the page.
    std::string line = page.substr(at, end - at + 1);
    at = end + 1;
    // The name must be followed by a space or an opening brace; otherwise a family whose name
    // merely starts the same way would be taken too.
    if (line.starts_with("# HELP " + name + " ") || line.starts_with("# TYPE " + name + " ") ||
        line.starts_with(name + " ") || line.starts_with(name + "{")) {
      out += line;
    }
  }
  return out;
}

// A registry with the two families of an inventory, text that needs escaping, and the handler.
struct Fixture {
  // Declared before the handler made from it, so the handler is destroyed first.
  Registry registry;
  http::Handler handler;

  Fixture() {
    // Rows give their label values in the order the labels are declared here, which is neither the
    // order of the page nor sorted. Beta comes before Alpha on purpose of the sorting checks: the
    // page must turn them round.
    registry.Register(
        Gauges({"sophos_firewall_up", "Is the firewall up?", {"name", "serial", "version", "tenant"}},
               {{{"Beta", "S2", "19.5", "Acme"}, 0}, {{"Alpha", "X123", "19.5", "Acme"}, 1}}));
    registry.Register(Gauges({"sophos_endpoints_status",
                              "Number of endpoints by status, type and tenant",
                              {"tenant", "status", "type"}},
                             {{{"Acme", "good", "workstation"}, 12},
                              {{"Acme", "bad", "server"}, 0},
                              {{"Acme", "good", "server"}, 1234567}}));
    // Holds the characters the text format escapes, in the help and in a label value, together
    // with a non-ASCII name that must pass unchanged.
    registry.Register(Gauges({"escapes", "Help with \\ backslash\nand \"quotes\".", {"v"}},
                             {{{"a\\b\"c\nd"}, 0.00001}, {{"Zürich"}, -1}}));
    // A double can't hold this number exactly. It is rounded to 2 to the power of 64, which is why
    // the page shows 1.8446744073709552e+19.
    registry.Register(std::make_shared<ListCollector>(Desc{"a_counter_total", "Counted.", {}},
                                                      MetricType::Counter,
                                                      std::vector<Row>{{{}, 18446744073709551615.0}}));
    handler = ExpositionHandler(registry);
  }
};

// Families are sorted by name, not by registration. Labels are sorted by name within a sample, and
// samples by their label values in that order, so "bad" precedes "good" and "server" precedes
// "workstation". The comparison goes by bytes: "Zürich" comes before "a" because capitals have
// lower codes. Quotes are escaped in label values but not in help texts.
TEST(Exposition, TextPageWithEscapesOrderAndNumbers) {
  Fixture f;
  FakeResponseWriter r = Scrape(f.handler);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type").value_or(""), kTextType);
  EXPECT_FALSE(r.header("Content-Encoding").has_value());
  EXPECT_EQ(r.body,
            "# HELP a_counter_total Counted.\n"
            "# TYPE a_counter_total counter\n"
            "a_counter_total 1.8446744073709552e+19\n"
            "# HELP escapes Help with \\\\ backslash\\nand \"quotes\".\n"
            "# TYPE escapes gauge\n"
            "escapes{v=\"Zürich\"} -1\n"
            "escapes{v=\"a\\\\b\\\"c\\nd\"} 1e-05\n"
            "# HELP estate_exporter_scrapes_in_flight Current number of scrapes being served.\n"
            "# TYPE estate_exporter_scrapes_in_flight gauge\n"
            "estate_exporter_scrapes_in_flight 1\n"
            "# HELP estate_exporter_scrapes_total Total number of scrapes by HTTP status code.\n"
            "# TYPE estate_exporter_scrapes_total counter\n"
            "estate_exporter_scrapes_total{code=\"200\"} 0\n"
            "estate_exporter_scrapes_total{code=\"500\"} 0\n"
            "estate_exporter_scrapes_total{code=\"503\"} 0\n"
            "# HELP sophos_endpoints_status Number of endpoints by status, type and tenant\n"
            "# TYPE sophos_endpoints_status gauge\n"
            "sophos_endpoints_status{status=\"bad\",tenant=\"Acme\",type=\"server\"} 0\n"
            "sophos_endpoints_status{status=\"good\",tenant=\"Acme\",type=\"server\"} 1.234567e+06\n"
            "sophos_endpoints_status{status=\"good\",tenant=\"Acme\",type=\"workstation\"} 12\n"
            "# HELP sophos_firewall_up Is the firewall up?\n"
            "# TYPE sophos_firewall_up gauge\n"
            "sophos_firewall_up{name=\"Alpha\",serial=\"X123\",tenant=\"Acme\",version=\"19.5\"} 1\n"
            "sophos_firewall_up{name=\"Beta\",serial=\"S2\",tenant=\"Acme\",version=\"19.5\"} 0\n");
}

// The first page shows itself as in flight but not yet in the total, and it lists all three status
// codes at 0 before any has occurred. The second page then counts the first.
TEST(Exposition, InstrumentationCountsScrapesAfterTheyAreAnswered) {
  Registry registry;
  http::Handler handler = ExpositionHandler(registry);
  std::string first = Scrape(handler).body;
  EXPECT_EQ(first,
            "# HELP estate_exporter_scrapes_in_flight Current number of scrapes being served.\n"
            "# TYPE estate_exporter_scrapes_in_flight gauge\n"
            "estate_exporter_scrapes_in_flight 1\n"
            "# HELP estate_exporter_scrapes_total Total number of scrapes by HTTP status code.\n"
            "# TYPE estate_exporter_scrapes_total counter\n"
            "estate_exporter_scrapes_total{code=\"200\"} 0\n"
            "estate_exporter_scrapes_total{code=\"500\"} 0\n"
            "estate_exporter_scrapes_total{code=\"503\"} 0\n");
  std::string second = Scrape(handler, {}, "POST").body;
  EXPECT_NE(second.find("estate_exporter_scrapes_total{code=\"200\"} 1\n"), std::string::npos) << second;
  EXPECT_NE(second.find("estate_exporter_scrapes_in_flight 1\n"), std::string::npos);
  // A scrape that runs while another is being answered sees both in flight.
  FakeResponseWriter nested;
  // Lets the collector below scrape only once. The inner scrape collects from the same registry
  // and would otherwise call itself without end.
  bool once = false;
  // Starts a second scrape from inside a running one, which gives an overlap without threads or
  // timing. Collect is const, so it keeps its state in the test's variables, through references.
  class Reentrant : public Collector {
   public:
    Reentrant(http::Handler& h, FakeResponseWriter& out, bool& once) : h_(h), out_(out), once_(once) {}
    // Announces no descriptors, as this collector never delivers a sample.
    void Describe(std::vector<const Desc*>&) const override {}
    void Collect(SampleSink&) const override {
      if (once_) return;
      once_ = true;
      h_(httptest::scrapeRequest(), out_);
    }

   private:
    http::Handler& h_;
    FakeResponseWriter& out_;
    bool& once_;
  };
  registry.Register(std::make_shared<Reentrant>(handler, nested, once));
  Scrape(handler);
  // The inner page counts the outer scrape and itself.
  EXPECT_NE(nested.body.find("estate_exporter_scrapes_in_flight 2\n"), std::string::npos) << nested.body;
  std::string later = Scrape(handler).body;
  // Four scrapes are finished by now: the first, the POST, the outer one and the one nested in it.
  // The page being read isn't counted yet.
  EXPECT_NE(later.find("estate_exporter_scrapes_total{code=\"200\"} 4\n"), std::string::npos) << later;
  EXPECT_NE(later.find("estate_exporter_scrapes_in_flight 1\n"), std::string::npos);
}

// One repeated sample spoils the whole page. The error comes as plain, uncompressed text although
// the request asked for gzip and protobuf, and its message lists the labels sorted by name.
TEST(Exposition, DuplicateSampleAnswers500AndIsCounted) {
  Registry registry;
  registry.Register(
      Gauges({"sophos_firewall_up", "Is the firewall up?", {"name", "serial", "version", "tenant"}},
             {{{"fw", "X1", "19.5", "Acme"}, 1}, {{"fw", "X1", "19.5", "Acme"}, 1}}));
  http::Handler handler = ExpositionHandler(registry);
  FakeResponseWriter r =
      Scrape(handler, {{"Accept-Encoding", "gzip"}, {"Accept", testsupport::kDelimitedAccept}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options").value_or(""), "nosniff");
  EXPECT_FALSE(r.header("Content-Encoding").has_value());
  EXPECT_EQ(
      r.body,
      "An error has occurred while serving metrics:\n\n"
      "collected metric \"sophos_firewall_up\" { label:<name:\"name\" value:\"fw\" > "
      "label:<name:\"serial\" value:\"X1\" > label:<name:\"tenant\" value:\"Acme\" > "
      "label:<name:\"version\" value:\"19.5\" > gauge:<value:1 > } was collected before with the same name "
      "and label values\n");
  EXPECT_EQ(r.body.find("estate_exporter"), std::string::npos);  // no sample is written

  // The registry still holds the duplicate, so this page is an error too; it counts the first.
  FakeResponseWriter again = Scrape(handler);
  // The same handler goes on answering after an error, and the outcome is the same while the cause
  // remains.
  EXPECT_EQ(again.status, 500);
  Registry clean;
  (void)clean;
}

// The body depends on both request headers, so a cache must know this for each kind of answer:
// compressed or not, HEAD and POST, and the error page as well.
TEST(Exposition, EveryAnswerVariesByAcceptAndAcceptEncoding) {
  Fixture f;
  Registry failing;
  // Two samples without labels have the same identity even though their values are equal, which is
  // enough for a 500.
  failing.Register(Gauges({"twice", "Twice.", {}}, {{{}, 1}, {{}, 1}}));
  http::Handler failingHandler = ExpositionHandler(failing);
  struct Case {
    const http::Handler& handler;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string method;
    int status;
  } cases[] = {
      {f.handler, {}, "GET", 200},
      {f.handler, {{"Accept-Encoding", "gzip"}}, "GET", 200},
      {f.handler, {{"Accept", testsupport::kDelimitedAccept}}, "HEAD", 200},
      {f.handler, {}, "POST", 200},
      {failingHandler, {{"Accept-Encoding", "gzip"}}, "GET", 500},
  };
  for (const Case& c : cases) {
    FakeResponseWriter r = Scrape(c.handler, c.headers, c.method);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Vary"), "Accept, Accept-Encoding") << c.method << " " << c.status;
  }
}

TEST(Exposition, CounterShows500OnTheNextGoodPage) {
  Registry registry;
  // Shared with the collector, so the test can change its behaviour after it has been registered.
  auto fail = std::make_shared<bool>(true);
  // Delivers the same sample twice while the flag is set and once when it is cleared, so one
  // registry can give first an error page and then a good one.
  class Flaky : public Collector {
   public:
    explicit Flaky(std::shared_ptr<bool> fail) : fail_(std::move(fail)) {}
    // Hands out a pointer to its own member, which stays valid as long as the collector lives; the
    // registry receives it as a shared pointer.
    void Describe(std::vector<const Desc*>& out) const override { out.push_back(&desc_); }
    void Collect(SampleSink& out) const override {
      out.Gauge(desc_, {"a"}, 1);
      if (*fail_) out.Gauge(desc_, {"a"}, 1);
    }

   private:
    std::shared_ptr<bool> fail_;
    Desc desc_{"flaky", "h", {"k"}};
  };
  registry.Register(std::make_shared<Flaky>(fail));
  http::Handler handler = ExpositionHandler(registry);
  EXPECT_EQ(Scrape(handler).status, 500);
  *fail = false;
  FakeResponseWriter r = Scrape(handler);
  EXPECT_EQ(r.status, 200);
  // An error page shows no samples, so the failed scrape becomes visible only here. The good
  // scrape itself is still missing from the 200 line.
  EXPECT_EQ(FamilyLines(r.body, "estate_exporter_scrapes_total"),
            "# HELP estate_exporter_scrapes_total Total number of scrapes by HTTP status code.\n"
            "# TYPE estate_exporter_scrapes_total counter\n"
            "estate_exporter_scrapes_total{code=\"200\"} 0\n"
            "estate_exporter_scrapes_total{code=\"500\"} 1\n"
            "estate_exporter_scrapes_total{code=\"503\"} 0\n");
}

// Exceptions leave the handler in two places, before and after the answer has started. Both must
// be counted once, under the status the client gets, and both must give up their place in the
// in-flight gauge.
TEST(Exposition, AScrapeThatFailsUnexpectedlyStillLeavesTheCountsRight) {
  Registry registry;
  auto fail = std::make_shared<bool>(true);
  // Throws from Collect, that is, before the page can be written, unlike the client below, which
  // fails during writing.
  class Throwing : public Collector {
   public:
    explicit Throwing(std::shared_ptr<bool> fail) : fail_(std::move(fail)) {}
    void Describe(std::vector<const Desc*>& out) const override { out.push_back(&desc_); }
    void Collect(SampleSink& out) const override {
      if (*fail_) throw std::runtime_error("collector failed");
      out.Gauge(desc_, {}, 1);
    }

   private:
    std::shared_ptr<bool> fail_;
    Desc desc_{"throwing", "h", {}};
  };
  // Fails on its second write, once the answer's first bytes have gone out.
  class FailingClient : public FakeResponseWriter {
   public:
    bool write(std::string_view bytes) override {
      // Counts before it writes: the first call passes on its bytes, the second and later ones
      // throw.
      if (++writes_ > 1) throw std::runtime_error("write failed");
      return FakeResponseWriter::write(bytes);
    }

   private:
    int writes_ = 0;
  };
  registry.Register(std::make_shared<Throwing>(fail));
  std::vector<Row> rows;
  // 2000 samples make a page of many pieces, so the failing second write is sure to be reached.
  for (int i = 0; i < 2000; ++i) rows.push_back({{Numbered("t", i)}, 1});
  registry.Register(Gauges({"many", "Many samples.", {"tenant"}}, rows));
  http::Handler handler = ExpositionHandler(registry);

  // Before anything went out: the server answers 500, and so it is counted.
  FakeResponseWriter early;
  EXPECT_THROW(handler(httptest::scrapeRequest({}), early), std::runtime_error);
  // Nothing has been sent, so the status is still open and 500 is the one counted.
  EXPECT_FALSE(early.started());
  // After the answer started: counted under the status sent.
  *fail = false;
  FailingClient late;
  EXPECT_THROW(handler(httptest::scrapeRequest({}), late), std::runtime_error);
  // The status 200 is already out and can't be taken back, so this scrape counts as a 200.
  EXPECT_TRUE(late.started());

  FakeResponseWriter r = Scrape(handler);
  EXPECT_EQ(FamilyLines(r.body, "estate_exporter_scrapes_total"),
            "# HELP estate_exporter_scrapes_total Total number of scrapes by HTTP status code.\n"
            "# TYPE estate_exporter_scrapes_total counter\n"
            "estate_exporter_scrapes_total{code=\"200\"} 1\n"
            "estate_exporter_scrapes_total{code=\"500\"} 1\n"
            "estate_exporter_scrapes_total{code=\"503\"} 0\n");
  // Had either exception skipped the clean-up, the gauge would stand above 1 here.
  EXPECT_NE(r.body.find("\nestate_exporter_scrapes_in_flight 1\n"), std::string::npos);
}

// Collecting goes on after the first error, so one page can name several. The three rows give two
// errors: the second repeats the label value "a", and the third has a byte that isn't UTF-8,
// printed as \xff to keep the message readable.
TEST(Exposition, SeveralErrorsAreCountedAndListed) {
  Registry registry;
  registry.Register(Gauges({"twice", "h", {"k"}}, {{{"a"}, 1}, {{"a"}, 2}, {{"\xff"}, 3}}));
  FakeResponseWriter r = Scrape(ExpositionHandler(registry));
  EXPECT_EQ(r.status, 500);
  // Stops at the opening brace, as the details of a duplicate are checked in a test of their own.
  const std::string prefix =
      "An error has occurred while serving metrics:\n\n2 error(s) occurred:\n* collected metric \"twice\" {";
  EXPECT_TRUE(r.body.starts_with(prefix)) << r.body;
  EXPECT_NE(r.body.find("values\n* label value \"\\xff\" of metric \"twice\" is not valid UTF-8\n"),
            std::string::npos)
      << r.body;
  EXPECT_TRUE(r.body.ends_with("UTF-8\n"));
}

TEST(Exposition, GzipRoundTripForEveryFormat) {
  Fixture f;
  // Enough samples for a page of many 4 KiB pieces.
  std::vector<Row> rows;
  // With the family added to the fixture's registry after its handler was made, the page is large
  // enough to compress well and to need many writes.
  for (int i = 0; i < 3000; ++i) rows.push_back({{Numbered("tenant-", i)}, i * 1.5});
  f.registry.Register(Gauges({"many", "Many samples.", {"tenant"}}, rows));
  const char* accepts[] = {
      "", testsupport::kDelimitedAccept,
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text"};
  for (int round = 0; round < 2; ++round) {  // the second round reuses the pooled compressor
    for (const char* accept : accepts) {
      SCOPED_TRACE(accept);
      FakeResponseWriter plain = Scrape(f.handler, {{"Accept", accept}});
      // The header name is in lower case here and capitalised above; both must select the same
      // format.
      FakeResponseWriter zipped =
          Scrape(f.handler, {{"accept", accept}, {"Accept-Encoding", "gzip, deflate"}});
      EXPECT_EQ(zipped.status, 200);
      EXPECT_EQ(zipped.header("Content-Encoding").value_or(""), "gzip");
      EXPECT_EQ(zipped.header("Content-Type").value_or(""), plain.header("Content-Type").value_or(""));
      EXPECT_LT(zipped.body.size(), plain.body.size() / 3);
      // The two pages differ only in the scrape counter, which the plain scrape raised.
      std::string inflated = Inflate(zipped.body);
      // Sizes are compared because the counter differs by one. They stay equal: the plain page
      // shows an even count and the zipped one the next odd count, such as 8 and 9 or 10 and 11,
      // so the number of digits never changes within a pair.
      ASSERT_EQ(inflated.size(), plain.body.size());
      for (const std::size_t chunk : zipped.chunkSizes) EXPECT_LE(chunk, 4096u);
    }
  }
}

TEST(Exposition, BodyGoesOutInPiecesOfAtMost4KiBFlushedPerFamily) {
  Fixture f;
  std::vector<Row> rows;
  for (int i = 0; i < 2000; ++i) rows.push_back({{Numbered("t", i)}, static_cast<double>(i)});
  f.registry.Register(Gauges({"many", "Many samples.", {"tenant"}}, rows));
  FakeResponseWriter r = Scrape(f.handler);
  // Makes sure that the page is long enough for the checks below, and that the subtraction in the
  // lower bound can't wrap round.
  ASSERT_GT(r.body.size(), 8 * 4096u);
  // Pieces are at most 4 KiB and, apart from the ends of families, nearly full.
  std::size_t nearlyFull = 0;
  for (std::size_t chunk : r.chunkSizes) {
    EXPECT_LE(chunk, 4096u);
    // Adds 1 for each piece above 4032 bytes. The longest line of the large family,
    // many{tenant="t1999"} 1999, takes 26 bytes with its line feed, so a piece that ends because
    // the next line doesn't fit still counts as nearly full.
    nearlyFull += chunk > 4096 - 64;
  }
  // The page length divided by 4096 is the number of full pieces it could fill. Two fewer are
  // accepted, because the small families and the last piece of the large one stay short.
  EXPECT_GE(nearlyFull, r.body.size() / 4096 - 2);
  // Each family ends a piece: the first piece holds exactly the first (small) family.
  EXPECT_EQ(r.chunkSizes[0], FamilyLines(r.body, "a_counter_total").size());
}

// A client that leaves isn't a failure of the server: the handler returns normally, stops writing,
// and counts the status already sent.
TEST(Exposition, ClientGoneStopsWritingAndCountsTheScrapeAs200) {
  Fixture f;
  std::vector<Row> rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({{Numbered("t", i)}, static_cast<double>(i)});
  f.registry.Register(Gauges({"many", "Many samples.", {"tenant"}}, rows));
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    // Takes 100 bytes and then behaves like a client that has gone away. A new one is used each
    // time, so the plain and the gzip path are each cut off.
    FakeResponseWriter r(100);
    std::vector<std::pair<std::string, std::string>> headers;
    if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
    f.handler(httptest::scrapeRequest(headers), r);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 100u);
    EXPECT_EQ(r.writesAfterGone, 0);  // nothing more is tried once the client has gone
  }
  std::string page = Scrape(f.handler).body;
  // Both interrupted scrapes are counted, the plain one and the compressed one.
  EXPECT_NE(page.find("estate_exporter_scrapes_total{code=\"200\"} 2\n"), std::string::npos);
}

// The two readable protobuf forms hold the same data. The compact one puts a family on one line,
// the other indents it over many and adds an empty line after it. Labels declared as b, a come out
// as a, b, and unlike on the text page the quotes in the help are escaped.
TEST(Exposition, ProtobufTextForms) {
  Registry registry;
  registry.Register(Gauges({"g", "Help \"q\"", {"b", "a"}}, {{{"x", "y\n"}, 2.5}}));
  http::Handler handler = ExpositionHandler(registry);
  FakeResponseWriter compact = Scrape(
      handler,
      {{"Accept",
        "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text"}});
  EXPECT_EQ(
      compact.header("Content-Type").value_or(""),
      "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text");
  EXPECT_TRUE(
      compact.body.starts_with("name:\"estate_exporter_scrapes_in_flight\" help:\"Current number of "
                               "scrapes being served.\" type:GAUGE "
                               "metric:<gauge:<value:1 > >\n"))
      << compact.body;
  EXPECT_TRUE(compact.body.ends_with(
      "name:\"g\" help:\"Help \\\"q\\\"\" type:GAUGE metric:<label:<name:\"a\" value:\"y\\n\" > "
      "label:<name:\"b\" value:\"x\" > gauge:<value:2.5 > >\n"))
      << compact.body;

  FakeResponseWriter text = Scrape(
      handler,
      {{"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text"}});
  EXPECT_TRUE(
      text.body.ends_with("name: \"g\"\n"
                          "help: \"Help \\\"q\\\"\"\n"
                          "type: GAUGE\n"
                          "metric: <\n"
                          "  label: <\n"
                          "    name: \"a\"\n"
                          "    value: \"y\\n\"\n"
                          "  >\n"
                          "  label: <\n"
                          "    name: \"b\"\n"
                          "    value: \"x\"\n"
                          "  >\n"
                          "  gauge: <\n"
                          "    value: 2.5\n"
                          "  >\n"
                          ">\n\n"))
      << text.body;
}

// The text page of decoded families, written with this test's own escaping.
std::string AsTextPage(const std::vector<DecodedFamily>& families) {
  // The flag tells label values from help texts: only the former have their quotes escaped.
  auto escape = [](const std::string& s, bool quote) {
    std::string out;
    for (char c : s) {
      if (c == '\\')
        out += "\\\\";
      else if (c == '\n')
        out += "\\n";
      else if (quote && c == '"')
        out += "\\\"";
      else
        out += c;
    }
    return out;
  };
  // Indexed by the type number of the decoded family: 0 is a counter, 1 a gauge, and so on.
  const char* typeWords[] = {"counter", "gauge", "summary", "untyped", "histogram"};
  // For each type, the field of the sample message that must carry its value. A counter, type 0,
  // uses field 3 and a gauge, type 1, field 2, so a value stored under the wrong kind is noticed
  // even if the number is right.
  const int valueFields[] = {3, 2, 4, 5, 7};
  std::string page;
  for (const DecodedFamily& f : families) {
    // An unknown type is reported and its family skipped, since it would index past both tables.
    EXPECT_LT(f.type, 5u);
    if (f.type >= 5) continue;
    page += "# HELP " + f.name + " " + escape(f.help, false) + "\n";
    page += "# TYPE " + f.name + " " + typeWords[f.type] + "\n";
    for (const DecodedSample& s : f.samples) {
      EXPECT_EQ(s.valueField, valueFields[f.type]);
      page += f.name;
      for (std::size_t i = 0; i < s.labels.size(); ++i) {
        // The first label opens the braces and later ones follow a comma. A sample without labels
        // gets no braces at all.
        page += i == 0 ? '{' : ',';
        page += s.labels[i].first;
        page += "=\"";
        page += escape(s.labels[i].second, true);
        page += '"';
      }
      if (!s.labels.empty()) page += "}";
      // The buffer is filled while the string's arguments are evaluated, before the string is
      // built from it. The number comes from the program's own formatter, so this comparison
      // checks the value carried, not how it is written.
      char number[kNumberBufferSize];
      page += " " + std::string(number, FormatSampleValue(s.value, number)) + "\n";
    }
  }
  return page;
}

// Turning the protobuf back into a text page allows one exact comparison of names, order, labels
// and values. It also covers NaN, which would never compare equal as a number.
TEST(Exposition, DelimitedProtobufDecodesToTheTextPage) {
  Fixture f;
  f.registry.Register(
      Gauges({"specials", "Special values.", {"which"}}, {{{"nan"}, std::nan("")},
                                                          {{"inf"}, std::numeric_limits<double>::infinity()},
                                                          {{"long"}, 0},
                                                          {{std::string(300, 'x')}, 1.6983000005e9},
                                                          {{""}, -0.5}}));
  // Two scrapes of the same state: the counter moves by one between them, so the text page
  // is taken first and the protobuf one compared with a text page taken right after.
  FakeResponseWriter proto = Scrape(f.handler, {{"Accept", testsupport::kDelimitedAccept}});
  FakeResponseWriter text = Scrape(f.handler);
  EXPECT_EQ(proto.header("Content-Type").value_or(""),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited");
  std::vector<DecodedFamily> families = testsupport::readDelimitedFamilies(proto.body);
  // The fixture has four families, the handler adds two of its own, and "specials" makes seven.
  ASSERT_EQ(families.size(), 7u);
  // The scrape counter differs by the text scrape itself; compare everything else exactly.
  std::string expected = text.body;
  // The protobuf scrape ran first and shows 0; the text page after it shows 1. Setting that line
  // back to 0 makes the two comparable.
  std::string counted = "estate_exporter_scrapes_total{code=\"200\"} 1\n";
  std::size_t at = expected.find(counted);
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, counted.size(), "estate_exporter_scrapes_total{code=\"200\"} 0\n");
  EXPECT_EQ(AsTextPage(families), expected);
  EXPECT_EQ(families[0].type, 0u);  // a counter is written with its enum value 0, not left out
}

}  // namespace
}  // namespace metrics

namespace metrics {
namespace {

// Scrapes run side by side on their own threads; each must get a whole, consistent page and
// every one must be counted.
TEST(Exposition, ConcurrentScrapesEachGetAWholePage) {
  // The registry isn't changed while the threads run; they share only the handler and what it
  // keeps.
  Registry registry;
  std::vector<Row> rows;
  for (int i = 0; i < 500; ++i) rows.push_back({{Numbered("t", i)}, static_cast<double>(i)});
  registry.Register(Gauges({"many", "Many samples.", {"tenant"}}, rows));
  http::Handler handler = ExpositionHandler(registry);
  // Taken before any thread starts, and itself a scrape that counts.
  const std::string reference = FamilyLines(Scrape(handler).body, "many");
  constexpr int kThreads = 4;
  constexpr int kScrapesEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; the handler, the reference and the error count are
    // shared.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kScrapesEach; ++i) {
        std::vector<std::pair<std::string, std::string>> headers;
        // Each thread alternates between plain and gzip, and neighbouring threads start
        // differently, so both kinds are likely to run side by side.
        if ((t + i) % 2) headers.emplace_back("Accept-Encoding", "gzip");
        FakeResponseWriter r;
        handler(httptest::scrapeRequest(headers), r);
        std::string page = headers.empty() ? r.body : Inflate(r.body);
        // Only the "many" family is compared, because the totals and the in-flight gauge depend on
        // what the other threads are doing. Mistakes are added up in an atomic and judged once,
        // after the join.
        if (r.status != 200 || FamilyLines(page, "many") != reference) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  std::string last = Scrape(handler).body;
  // One reference scrape and 4 * 25 from the threads make 101. A lost update between threads would
  // leave the total lower.
  EXPECT_NE(last.find("estate_exporter_scrapes_total{code=\"200\"} " +
                      std::to_string(1 + kThreads * kScrapesEach) + "\n"),
            std::string::npos)
      << last;
  // The gauge is back to this scrape alone, so each of the concurrent ones was taken off again.
  EXPECT_NE(last.find("estate_exporter_scrapes_in_flight 1\n"), std::string::npos);
}

}  // namespace
}  // namespace metrics
