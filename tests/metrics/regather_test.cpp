// A collector gathered again compares what it sends with its last gathering: while the samples
// are the same, nothing is kept anew; from the first that differs, the gathering goes on from
// there with the samples before kept as they were; when all are the same, the last gathering
// (and the forms encoded from it) stand. Each way must give what a gathering from nothing gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/gather_from.hpp"
#include "internal/kept_families.hpp"
#include "metrics/registry.hpp"
#include "support/collectors.hpp"

namespace metrics {
namespace {

using testsupport::ScriptCollector;

// One sample as a collector sends it.
struct Sent {
  int desc;  // index into Script::descs
  MetricType type;
  std::vector<std::string> labels;
  double value = 0;
  std::vector<double> bounds;  // a histogram's, with its counts
  std::vector<std::uint64_t> counts;
};

struct Script {
  std::vector<std::unique_ptr<Desc>> descs;
  std::vector<Sent> samples;

  void Play(SampleSink& out) const {
    for (const Sent& s : samples) {
      std::vector<std::string_view> values(s.labels.begin(), s.labels.end());
      if (s.type == MetricType::Histogram) {
        const std::uint64_t count = s.counts.empty() ? 0 : s.counts.back();
        out.SendHistogram(*descs[s.desc], values, HistogramValue{s.bounds, s.counts, count, s.value});
      } else {
        out.Send(*descs[s.desc], s.type, values, s.value);
      }
    }
  }
};

// Three families, their samples interleaved in no order, with label values long enough to fill
// several blocks of the gathering's arena and to share their first 40 bytes.
Script BaseScript() {
  Script script;
  script.descs.push_back(std::make_unique<Desc>(Desc{"regather_a", "Help of a.", {"tenant", "kind"}}));
  script.descs.push_back(std::make_unique<Desc>(Desc{"regather_b", "Help of b.", {"x"}}));
  script.descs.push_back(std::make_unique<Desc>(Desc{"regather_h", "Help of h.", {"t"}}));
  const std::string longPrefix(300, 'p');
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string((i * 7919) % 400);
    switch (i % 4) {
      case 0:
      case 1:
        script.samples.push_back(
            {0, MetricType::Gauge, {longPrefix + n, i % 8 < 4 ? "server" : "workstation"}, i * 0.5, {}, {}});
        break;
      case 2:
        script.samples.push_back({1, MetricType::Gauge, {"x" + n}, static_cast<double>(i), {}, {}});
        break;
      default:
        script.samples.push_back({2, MetricType::Histogram, {"t" + n}, i * 1.5, {1, 5}, {1, 2}});
    }
  }
  return script;
}

// The families as the text page writes them, or the errors.
std::string PageOf(const Gathering& g) {
  if (!g.errors().empty()) {
    std::string out;
    for (const std::string& e : g.errors()) out += "error: " + e + "\n";
    return out;
  }
  KeptForm form = EncodeGathering(g, Format::Text, {}, 0);
  return std::string(form.bytes.view());
}

std::string FreshPage(const Script& script) {
  ScriptCollector collector([&](SampleSink& out) { script.Play(out); });
  const Collector* const only[] = {&collector};
  return PageOf(GatherFrom(only));
}

struct Change {
  const char* name;
  std::function<void(Script&)> apply;
};

const Change kChanges[] = {
    {"nothing", [](Script&) {}},
    {"the first value moved", [](Script& s) { s.samples[0].value += 1; }},
    {"a value in the middle moved", [](Script& s) { s.samples[201].value += 1; }},
    {"the last value moved", [](Script& s) { s.samples.back().value += 1; }},
    {"zero became minus zero", [](Script& s) { s.samples[0].value = -0.0; }},
    {"a label value changed", [](Script& s) { s.samples[150].labels[0] += "-renamed"; }},
    {"a label value changed past the first bytes", [](Script& s) { s.samples[97].labels[0].back() = 'z'; }},
    {"a histogram bucket moved",
     [](Script& s) {
       s.samples[203].counts = {2, 2};
     }},
    {"a histogram bound moved",
     [](Script& s) {
       s.samples[303].bounds = {1, 6};
     }},
    {"a histogram sum moved", [](Script& s) { s.samples[307].value += 1; }},
    {"a sample added at the end",
     [](Script& s) {
       s.samples.push_back({1, MetricType::Gauge, {"x-added"}, 9, {}, {}});
     }},
    {"the last sample gone", [](Script& s) { s.samples.pop_back(); }},
    {"a sample gone in the middle", [](Script& s) { s.samples.erase(s.samples.begin() + 180); }},
    {"every sample gone", [](Script& s) { s.samples.clear(); }},
    {"a sample of another family in its place",
     [](Script& s) { s.samples[42] = {1, MetricType::Gauge, {"x-other"}, 1, {}, {}}; }},
    {"another type for a family from some point on",
     [](Script& s) {
       for (std::size_t i = 120; i < s.samples.size(); ++i) {
         if (s.samples[i].desc == 1) s.samples[i].type = MetricType::Counter;
       }
     }},
    {"a family's every sample of another type",
     [](Script& s) {
       for (Sent& sent : s.samples) {
         if (sent.desc == 1) sent.type = MetricType::Counter;
       }
     }},
    {"a family first sent later",
     [](Script& s) {
       std::stable_partition(s.samples.begin(), s.samples.end(),
                             [](const Sent& sent) { return sent.desc != 1; });
     }},
    {"a label set repeated after the first samples", [](Script& s) { s.samples[260] = s.samples[256]; }},
    {"a label value that is not UTF-8", [](Script& s) { s.samples[222].labels[0] = "bad\xff"; }},
    {"the help of a descriptor changed in place", [](Script& s) { s.descs[1]->help = "Another help of b."; }},
    {"the name of a descriptor changed in place", [](Script& s) { s.descs[1]->name = "regather_a"; }},
    {"a label renamed in place", [](Script& s) { s.descs[2]->labelNames = {"u"}; }},
    {"a histogram family sending a plain sample", [](Script& s) { s.samples[3].type = MetricType::Gauge; }},
    {"a family taking a histogram's series name",
     [](Script& s) {
       s.descs.push_back(std::make_unique<Desc>(Desc{"regather_h_count", "Taken.", {}}));
       s.samples.push_back({3, MetricType::Gauge, {}, 1, {}, {}});
     }},
};

// Gathered again after each change, a recorded gathering holds what a gathering from nothing
// gives; it says the samples are unchanged exactly when they are, and after a change it is
// recorded again once its samples come in the order it found. The same when the gathering
// rests between gatherings (as the kept forms' record does), where the first gathering is
// recorded as soon as it rests.
TEST(Regather, EveryChangeGivesTheGatheringFromNothing) {
  for (const bool resting : {false, true}) {
    SCOPED_TRACE(resting ? "resting between gatherings" : "kept whole between gatherings");
    auto between = [&](Gathering& record) {
      if (resting) Rest(record);
    };
    for (const Change& change : kChanges) {
      SCOPED_TRACE(change.name);
      Script script = BaseScript();
      ScriptCollector collector([&](SampleSink& out) { script.Play(out); });
      Gathering record;
      SampleOrder order;
      // The first gathering sorts; the second finds the order and is recorded.
      EXPECT_FALSE(Regather(record, collector, &order));
      between(record);
      EXPECT_EQ(Regather(record, collector, &order), resting);
      ASSERT_TRUE(IsRecorded(record));
      WakeWhole(record, &order);
      EXPECT_EQ(PageOf(record), FreshPage(script));
      between(record);

      change.apply(script);
      const std::string want = FreshPage(script);
      const bool same = std::string(change.name) == "nothing";
      EXPECT_EQ(Regather(record, collector, &order), same);
      if (same && resting) {
        // Nothing taken up: the families come back only when asked for.
        EXPECT_TRUE(record.families().empty());
        WakeWhole(record, &order);
        EXPECT_TRUE(IsRecorded(record));
      }
      EXPECT_EQ(PageOf(record), want);
      between(record);
      // Again with the same samples: from the order left by the change, then recorded.
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const bool recorded = IsRecorded(record);
        EXPECT_EQ(Regather(record, collector, &order), recorded);
        WakeWhole(record, &order);
        EXPECT_EQ(PageOf(record), want);
        between(record);
      }
      if (record.errors().empty()) {
        EXPECT_TRUE(IsRecorded(record));
      }
    }
  }
}

// At rest, a gathering holds its samples in a fraction of what it held while it was made: the
// label values as offsets into one run of texts, values as bits, nothing sorted.
TEST(Regather, ARestingGatheringHoldsAFractionOfTheWhole) {
  Desc desc{"rest_size", "Help.", {"tenant", "host", "kind", "state"}};
  ScriptCollector collector([&](SampleSink& out) {
    for (int i = 0; i < 20'000; ++i) {
      const std::string tenant = "tenant-" + std::to_string(i / 40), host = "host-" + std::to_string(i);
      out.Gauge(desc, {tenant, host, i % 2 == 0 ? "server" : "workstation", "good"}, i);
    }
  });
  Gathering record;
  SampleOrder order;
  Regather(record, collector, &order);
  const std::size_t whole = HeldBytes(record);
  const std::string page = PageOf(record);
  Rest(record);
  EXPECT_LT(HeldBytes(record) * 3, whole) << HeldBytes(record) << " bytes at rest, " << whole << " whole";
  EXPECT_TRUE(record.families().empty());
  EXPECT_TRUE(Regather(record, collector, &order));
  WakeWhole(record, &order);
  EXPECT_EQ(PageOf(record), page);
}

// The same through the kept forms: after each store, the page in every format, plain and
// gzip, is what a gathering from nothing encodes, with one run of the collector per form; a
// store that changed nothing keeps the very forms.
TEST(Regather, KeptFormsAfterAStoreAreTheFreshOnes) {
  const Format formats[] = {Format::Text, Format::ProtoDelimited, Format::ProtoText};
  Script script;
  int runs = 0;
  ScriptCollector collector([&](SampleSink& out) {
    ++runs;
    script.Play(out);
  });
  KeptFamilies kept;
  std::uint64_t version = 1;
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    script = BaseScript();
    for (int round = 0; round < 2; ++round, ++version) {
      for (Format format : formats) kept.Get(collector, version, format, false);
    }
    change.apply(script);
    for (int store = 0; store < 2; ++store, ++version) {
      SCOPED_TRACE(store == 0 ? "the store of the change" : "a store that changed nothing");
      for (Format format : formats) {
        SCOPED_TRACE(static_cast<int>(format));
        const KeptForm want = EncodeFamilies(collector, format, {}, 0);
        std::shared_ptr<const KeptForm> before = kept.Get(collector, version - 1, format, false);
        runs = 0;
        std::shared_ptr<const KeptForm> got = kept.Get(collector, version, format, false);
        std::shared_ptr<const KeptForm> gzip = kept.Get(collector, version, format, true);
        EXPECT_EQ(runs, 1);
        ASSERT_EQ(got->errors, want.errors);
        EXPECT_EQ(got->bytes.view(), want.bytes.view());
        EXPECT_EQ(gzip->bytes.view(), CompressFamilies(want, {}).bytes.view());
        if (store == 1 && before->input != 0) {
          EXPECT_EQ(got, before) << "unchanged, so kept";
        }
      }
    }
  }
}

}  // namespace
}  // namespace metrics
