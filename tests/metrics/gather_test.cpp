/*
 * Checks what a metrics registry returns from Gather(): the order of families and samples, which
 * samples are refused, and the error texts that come with them. The tests register a collector,
 * gather once and compare the result. Gauges() supplies fixed rows under one descriptor, while
 * ScriptCollector runs a lambda that sends samples one by one, which allows mixed descriptors and
 * a chosen arrival order. Samples are mostly compared as text built by Render(), so label order
 * and sample order are checked together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "metrics/registry.hpp"
#include "support/collectors.hpp"

namespace metrics {
namespace {

using testsupport::Gauges;
using testsupport::ListCollector;
using testsupport::Row;
using testsupport::ScriptCollector;

// Joins the labels in their stored order without sorting them, so a wrong label order shows up in
// the comparison. Each pair ends with a comma, and a sample without labels gives "". The value is
// left out and has to be checked separately.
std::string Render(const Sample& s) {
  std::string out;
  for (const LabelPair& l : s.labels) out += std::string(l.name) + "=" + std::string(l.value) + ",";
  return out;
}

std::vector<std::string> RenderAll(const Family& f) {
  std::vector<std::string> out;
  for (const Sample& s : f.samples) out.push_back(Render(s));
  return out;
}

// The descriptors list their labels out of name order on purpose. For aa_ep the sort must compare
// status, then tenant, then type, so the beta row with status bad comes second; comparing in
// declared order, tenant first, would put it last.
TEST(Gather, SortsFamiliesByNameAndSamplesByLabelValuesInNameOrder) {
  Registry registry;
  ASSERT_EQ(registry.Register(Gauges({"zz_fw", "fw", {"name", "serial", "version", "tenant"}},
                                     {{{"b", "2", "v", "t"}, 1}, {{"a", "9", "v", "t"}, 0}})),
            "");
  ASSERT_EQ(registry.Register(
                Gauges({"aa_ep", "ep", {"tenant", "status", "type"}}, {{{"acme", "good", "workstation"}, 3},
                                                                       {{"acme", "bad", "server"}, 1},
                                                                       {{"beta", "bad", "server"}, 2},
                                                                       {{"acme", "good", "server"}, 4}})),
            "");
  // Names compare by byte, and 'Z' (0x5A) is below 'a' (0x61), so this family comes first although
  // it was registered last.
  ASSERT_EQ(registry.Register(Gauges({"Zz_upper", "upper case sorts first", {}}, {{{}, 1}})), "");
  Gathering g = registry.Gather();
  ASSERT_TRUE(g.errors().empty());
  ASSERT_EQ(g.families().size(), 3u);
  EXPECT_EQ(g.families()[0].name, "Zz_upper");
  EXPECT_EQ(g.families()[1].name, "aa_ep");
  EXPECT_EQ(g.families()[2].name, "zz_fw");
  EXPECT_EQ(RenderAll(g.families()[1]), (std::vector<std::string>{
                                            "status=bad,tenant=acme,type=server,",
                                            "status=bad,tenant=beta,type=server,",
                                            "status=good,tenant=acme,type=server,",
                                            "status=good,tenant=acme,type=workstation,",
                                        }));
  EXPECT_EQ(RenderAll(g.families()[2]), (std::vector<std::string>{"name=a,serial=9,tenant=t,version=v,",
                                                                  "name=b,serial=2,tenant=t,version=v,"}));
  // Rendered text carries no values, so this shows that the value moved with its labels: the
  // acme/bad/server row was sent second with value 1 and now stands first.
  EXPECT_EQ(g.families()[1].samples[0].value, 1);
  EXPECT_EQ(g.families()[1].help, "ep");
}

// One family gets samples with zero, one and two labels. The label count decides first, so z=b
// comes before b=a,c=z even though the name z sorts after b. Among samples with equal counts the
// values decide.
TEST(Gather, FewerLabelsFirstThenValuesWhateverTheNames) {
  Desc two{"mixed", "h", {"b", "c"}};
  Desc one{"mixed", "h", {"z"}};
  Desc none{"mixed", "h", {}};
  Registry registry;
  // The lambda captures the descriptors by reference, so they must stay alive until Gather() has
  // run it.
  registry.Register(std::make_shared<ScriptCollector>([&](SampleSink& out) {
    out.Gauge(two, {"x", "a"}, 1);
    out.Gauge(one, {"y"}, 2);
    out.Gauge(two, {"a", "z"}, 3);
    out.Gauge(none, {}, 4);
    out.Gauge(one, {"b"}, 5);
  }));
  Gathering g = registry.Gather();
  ASSERT_TRUE(g.errors().empty());
  ASSERT_EQ(g.families().size(), 1u);
  EXPECT_EQ(RenderAll(g.families()[0]),
            (std::vector<std::string>{"", "z=b,", "z=y,", "b=a,c=z,", "b=x,c=a,"}));
}

// Label values with NUL bytes, shared prefixes and lengths around the 16 bytes that sorting
// looks at first must still come out in plain byte-wise order of the values.
TEST(Gather, SortMatchesByteWiseOrderOfValues) {
  // The fixed seed makes the generator yield the same numbers on every run, so a failing index can
  // be looked up again.
  std::mt19937 random(7);
  // The NUL needs the count-and-char constructor, since a plain "\0" literal would convert to an
  // empty string. The multi-byte pieces are valid UTF-8, so no value is refused, and their bytes
  // above 0x7F reveal a comparison that treats char as signed.
  const std::string pieces[] = {std::string(1, '\0'), "\x01", "a", "b", "\xc3\xa9", "\xef\xbf\xbf"};
  auto value = [&] {
    std::string v;
    for (std::size_t n = random() % 12; n > 0; --n) v += pieces[random() % std::size(pieces)];
    // About a quarter of the values start with the same 16 bytes, so they can only be told apart
    // by what follows.
    if (random() % 4 == 0) v = "aaaaaaaaaaaaaaaa" + v;
    return v;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({{value(), value()}, static_cast<double>(i)});
  // Keep the label sets distinct so that none is rejected.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.labelValues < b.labelValues; });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return a.labelValues == b.labelValues; }),
             rows.end());
  // Copied after duplicates are removed, so rows stays the expected order, made by std::string
  // comparison, while the registry receives the same rows shuffled.
  std::vector<Row> shuffled = rows;
  std::shuffle(shuffled.begin(), shuffled.end(), random);

  Registry registry;
  registry.Register(Gauges({"fuzzed", "h", {"first", "second"}}, shuffled));
  Gathering g = registry.Gather();
  // The streamed part is evaluated only when the assertion fails, so front() is never called on an
  // empty list.
  ASSERT_TRUE(g.errors().empty()) << g.errors().front();
  ASSERT_EQ(g.families()[0].samples.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Sample& s = g.families()[0].samples[i];
    ASSERT_EQ(s.labels[0].value, rows[i].labelValues[0]) << i;
    ASSERT_EQ(s.labels[1].value, rows[i].labelValues[1]) << i;
    // Each row was given its own number as value, so this catches a sort that moves labels without
    // their value.
    ASSERT_EQ(s.value, rows[i].value);
  }
}

// The whole message is compared, so its wording is fixed here. It lists labels in name order,
// tenant before version although declared the other way round, and shows value 0 from the refused
// third row, not 1 from the kept one.
TEST(Gather, RepeatedLabelSetIsRejectedWithItsTextAndTheFirstKept) {
  Registry registry;
  registry.Register(
      Gauges({"sophos_firewall_up", "Is the firewall up?", {"name", "serial", "version", "tenant"}},
             {{{"fw", "X1", "19.5", "Acme"}, 1},
              {{"other", "X2", "19.5", "Acme"}, 1},
              {{"fw", "X1", "19.5", "Acme"}, 0}}));
  Gathering g = registry.Gather();
  ASSERT_EQ(g.errors().size(), 1u);
  EXPECT_EQ(g.errors()[0],
            "collected metric \"sophos_firewall_up\" { label:<name:\"name\" value:\"fw\" > "
            "label:<name:\"serial\" value:\"X1\" > label:<name:\"tenant\" value:\"Acme\" > "
            "label:<name:\"version\" value:\"19.5\" > gauge:<value:0 > } was collected before with the same "
            "name and label values");
  ASSERT_EQ(g.families()[0].samples.size(), 2u);
  EXPECT_EQ(g.families()[0].samples[0].value, 1);  // the first of the two is the one kept
}

// z_early sorts after a_late among families, yet its error must come first because its repeated
// sample was sent first. Errors grouped by sorted family would fail here.
TEST(Gather, ErrorsComeInArrivalOrderAcrossFamilies) {
  Desc late{"a_late", "h", {"k"}};
  Desc early{"z_early", "h", {"k"}};
  Registry registry;
  registry.Register(std::make_shared<ScriptCollector>([&](SampleSink& out) {
    out.Gauge(early, {"v"}, 1);
    out.Gauge(early, {"v"}, 2);  // first error
    out.Gauge(late, {"v"}, 1);
    out.Gauge(late, {"v"}, 2);     // second error
    out.Gauge(late, {"\xff"}, 3);  // third error
  }));
  Gathering g = registry.Gather();
  ASSERT_EQ(g.errors().size(), 3u);
  EXPECT_NE(g.errors()[0].find("\"z_early\""), std::string::npos);
  EXPECT_NE(g.errors()[1].find("\"a_late\""), std::string::npos);
  EXPECT_NE(g.errors()[2].find("UTF-8"), std::string::npos);
}

// Every case sends a good sample, one bad sample and another good one to a new registry. Exactly
// one error and both good samples must result, so a refusal neither stops the collector nor harms
// its neighbours.
TEST(Gather, RejectsBadSamplesAndGoesOn) {
  struct Case {
    const char* name;
    std::function<void(SampleSink&, const Desc& good)> send;
    std::string errorPart;
  };
  // Static, because the lambdas in the table capture nothing and could not use automatic
  // variables.
  static const Desc badLabel{"bad_label", "h", {"1abc"}};
  static const Desc reservedLabel{"reserved_label", "h", {"__name"}};
  static const Desc twiceLabel{"twice_label", "h", {"a", "a"}};
  static const Desc badName{"bad-name", "h", {}};
  static const Desc otherHelp{"good", "other help", {"k"}};
  // Cases that are not about the label value send "w" or "v" rather than "first", so a repeated
  // label set cannot be the cause of the error. Among the byte cases, \xc0\xaf is a two-byte form
  // of '/', \xed\xa0\x80 encodes the surrogate U+D800, and \xe2\x82 is the euro sign without its
  // last byte.
  const Case cases[] = {
      {"invalid label name", [](SampleSink& o, const Desc&) { o.Gauge(badLabel, {"v"}, 1); },
       "invalid label name \"1abc\""},
      {"reserved label name", [](SampleSink& o, const Desc&) { o.Gauge(reservedLabel, {"v"}, 1); },
       "invalid label name \"__name\""},
      {"label name twice",
       [](SampleSink& o, const Desc&) {
         o.Gauge(twiceLabel, {"v", "w"}, 1);
       },
       "duplicate label name \"a\""},
      {"invalid metric name", [](SampleSink& o, const Desc&) { o.Gauge(badName, {}, 1); },
       "invalid metric name \"bad-name\""},
      {"value not UTF-8", [](SampleSink& o, const Desc& good) { o.Gauge(good, {"caf\xe9"}, 1); }, "UTF-8"},
      {"overlong UTF-8", [](SampleSink& o, const Desc& good) { o.Gauge(good, {"\xc0\xaf"}, 1); }, "UTF-8"},
      {"surrogate in UTF-8", [](SampleSink& o, const Desc& good) { o.Gauge(good, {"\xed\xa0\x80"}, 1); },
       "UTF-8"},
      {"truncated UTF-8", [](SampleSink& o, const Desc& good) { o.Gauge(good, {"\xe2\x82"}, 1); }, "UTF-8"},
      {"type disagrees", [](SampleSink& o, const Desc& good) { o.Counter(good, {"w"}, 1); },
       "has type counter but its family has type gauge"},
      {"help disagrees", [](SampleSink& o, const Desc&) { o.Gauge(otherHelp, {"w"}, 1); },
       "has help \"other help\" but should have \"good help\""},
      {"too few label values", [](SampleSink& o, const Desc& good) { o.Gauge(good, {}, 1); },
       "inconsistent label cardinality"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desc good{"good", "good help", {"k"}};
    Registry registry;
    registry.Register(std::make_shared<ScriptCollector>([&](SampleSink& out) {
      out.Gauge(good, {"first"}, 1);
      c.send(out, good);
      out.Gauge(good, {"\xe2\x82\xac valid"}, 2);
    }));
    Gathering g = registry.Gather();
    ASSERT_EQ(g.errors().size(), 1u);
    EXPECT_NE(g.errors()[0].find(c.errorPart), std::string::npos) << g.errors()[0];
    ASSERT_EQ(g.families().size(), 1u);  // the rejected sample's family, if another, is empty and dropped
    // The euro sign starts with byte 0xE2, above 'f' (0x66), so it sorts second when bytes compare
    // as unsigned.
    EXPECT_EQ(RenderAll(g.families()[0]), (std::vector<std::string>{"k=first,", "k=\xe2\x82\xac valid,"}));
  }
}

// A descriptor registered without rows yields no family, and a registry without collectors yields
// an empty result.
TEST(Gather, FamiliesWithoutSamplesAreDropped) {
  Registry registry;
  registry.Register(Gauges({"silent", "h", {"k"}}, {}));
  registry.Register(Gauges({"talking", "h", {}}, {{{}, 1}}));
  Gathering g = registry.Gather();
  ASSERT_EQ(g.families().size(), 1u);
  EXPECT_EQ(g.families()[0].name, "talking");
  EXPECT_TRUE(Registry().Gather().families().empty());
}

// Register() returns "" on success and an error text otherwise. An accepted collector would fail
// the find() checks, since nothing can be found in "".
TEST(Gather, RegisterRefusesBadOrRepeatedDescriptors) {
  Registry registry;
  EXPECT_EQ(registry.Register(Gauges({"one", "h", {"k"}}, {})), "");
  EXPECT_NE(registry.Register(Gauges({"one", "h", {"k"}}, {})).find("duplicate"), std::string::npos);
  // Same name and labels as the accepted descriptor but other help text, which is reported
  // differently from the exact repeat above.
  EXPECT_NE(registry.Register(Gauges({"one", "other", {"k"}}, {})).find("different"), std::string::npos);
  EXPECT_NE(registry.Register(Gauges({"two words", "h", {}}, {})).find("invalid metric name"),
            std::string::npos);
  EXPECT_NE(registry.Register(Gauges({"two", "h", {"bad label"}}, {})).find("invalid label name"),
            std::string::npos);
  // A null collector must come back as an error text, not as a crash.
  EXPECT_NE(registry.Register(nullptr), "");
  // Refused collectors are not gathered.
  EXPECT_TRUE(registry.Gather().families().empty());
  EXPECT_TRUE(registry.Gather().errors().empty());
}

}  // namespace
}  // namespace metrics
