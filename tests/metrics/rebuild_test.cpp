// A page rebuilt after a change takes shortcuts: the gathering starts from the order its
// collector's samples came out in last time, the writers copy label values whole when they
// need no escape, and a compressed form takes the pieces of families whose bytes stayed the
// same. Each must give what the long way gives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/gather_from.hpp"
#include "internal/kept_families.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/collectors.hpp"
#include "support/fake_response_writer.hpp"
#include "support/kept_and_fresh.hpp"
#include "support/metric_families.hpp"
#include "support/text_page.hpp"

namespace metrics {
namespace {

using testsupport::ListCollector;
using testsupport::Row;

// The families of a gathering and its errors, as text to compare.
std::string Describe(const Gathering& g) {
  std::string out;
  for (const Family& family : g.families()) {
    out += std::string(family.name) + ":\n";
    for (const Sample& s : family.samples) {
      for (const LabelPair& l : s.labels) out += std::string(l.name) + "=" + std::string(l.value) + ",";
      out += " " + std::to_string(s.value) + "\n";
    }
  }
  for (const std::string& error : g.errors()) out += "error: " + error + "\n";
  return out;
}

Gathering GatherRows(const std::vector<Row>& rows, SampleOrder* order) {
  // Values that share their first 40 bytes, so that sorting must look past what it keeps of
  // each sample at hand, besides short ones.
  ListCollector collector({"rebuilt", "h", {"tenant", "kind"}}, MetricType::Gauge, rows);
  const Collector* const only[] = {&collector};
  return GatherFrom(only, order);
}

std::vector<Row> BaseRows(std::mt19937& random) {
  const std::string longPrefix(45, 'p');
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) {
    std::string tenant = (i % 3 == 0 ? longPrefix : "t") + std::to_string(i % 70);
    rows.push_back({{tenant, "kind" + std::to_string(i / 70)}, static_cast<double>(i)});
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

struct OrderCase {
  const char* name;
  std::function<void(std::vector<Row>&, std::mt19937&)> change;
};

// After each change, a gathering given the last order gives what one without it gives, and
// leaves the order of what it gathered: the arrival numbers of the samples, sorted.
TEST(SampleOrder, AGatheringFromTheLastOrderIsTheGatheringWithoutIt) {
  const OrderCase cases[] = {
      {"values moved",
       [](std::vector<Row>& rows, std::mt19937&) {
         for (Row& row : rows) row.value += 1;
       }},
      {"same series, another order",
       [](std::vector<Row>& rows, std::mt19937& random) { std::shuffle(rows.begin(), rows.end(), random); }},
      {"two series swapped", [](std::vector<Row>& rows, std::mt19937&) { std::swap(rows[3], rows[150]); }},
      {"a series renamed in its place",
       [](std::vector<Row>& rows, std::mt19937&) { rows[10].labelValues[0] = "a-new-first"; }},
      {"the last series renamed",
       [](std::vector<Row>& rows, std::mt19937&) { rows.back().labelValues[0] = "zz-new-last"; }},
      {"a series added",
       [](std::vector<Row>& rows, std::mt19937&) {
         rows.insert(rows.begin() + 5, {{"added", "kind0"}, 9});
       }},
      {"a series gone", [](std::vector<Row>& rows, std::mt19937&) { rows.erase(rows.begin() + 7); }},
      {"a label set repeated", [](std::vector<Row>& rows, std::mt19937&) { rows[20] = rows[21]; }},
      {"a value that is not UTF-8",
       [](std::vector<Row>& rows, std::mt19937&) { rows[30].labelValues[1] = "kind\xff"; }},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(31);
    std::vector<Row> rows = BaseRows(random);
    SampleOrder order;
    EXPECT_EQ(Describe(GatherRows(rows, &order)), Describe(GatherRows(rows, nullptr)));
    ASSERT_EQ(order.size(), rows.size());
    // Twice: from the order of the rows before the change, then from the order it left.
    c.change(rows, random);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      Gathering got = GatherRows(rows, &order);
      Gathering want = GatherRows(rows, nullptr);
      EXPECT_EQ(Describe(got), Describe(want));
      if (!want.errors().empty()) continue;  // nothing to write: the page is the error
      ASSERT_EQ(order.size(), rows.size());
      const Family& family = got.families().at(0);
      for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_LT(order[i], rows.size());
        EXPECT_EQ(family.samples[i].labels[1].value, rows[order[i]].labelValues[0]) << i;
        EXPECT_EQ(family.samples[i].value, rows[order[i]].value) << i;
      }
    }
  }
}

// An order of the right length that is not the samples' (as after the collector changed the
// order of its series) is not trusted: the samples come out sorted.
TEST(SampleOrder, AnOrderThatIsNotTheSamplesIsNotTrusted) {
  std::mt19937 random(5);
  const std::vector<Row> rows = BaseRows(random);
  const std::string want = Describe(GatherRows(rows, nullptr));
  std::vector<SampleOrder> orders;
  SampleOrder reversed(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) reversed[i] = static_cast<std::uint32_t>(rows.size() - 1 - i);
  orders.push_back(reversed);
  orders.push_back(SampleOrder(rows.size(), 0));  // one sample over and over
  SampleOrder outOfRange = reversed;
  outOfRange[rows.size() / 2] = static_cast<std::uint32_t>(rows.size() + 3);
  orders.push_back(outOfRange);
  for (SampleOrder& order : orders) EXPECT_EQ(Describe(GatherRows(rows, &order)), want);
}

// The text format escapes backslash, line feed and double quote in label values; values
// without them are copied whole. Every length around the word size, the character at every
// place.
TEST(TextPage, LabelValuesAreEscapedWhereverTheCharacterIs) {
  auto escaped = [](const std::string& value) {
    std::string out;
    for (char c : value) {
      if (c == '\\' || c == '"') out += '\\';
      if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::vector<std::string> values;
  for (std::size_t length = 1; length <= 20; ++length) {
    values.push_back(std::string(length, 'a'));
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : {'\\', '\n', '"'}) {
        std::string value(length, static_cast<char>('b' + at % 20));
        value[at] = special;
        values.push_back(value);
      }
    }
  }
  std::vector<Row> rows;
  for (std::size_t i = 0; i < values.size(); ++i) {
    rows.push_back({{values[i], std::to_string(i)}, static_cast<double>(i)});
  }
  Registry registry;
  ASSERT_EQ(registry.Register(std::make_shared<ListCollector>(Desc{"escaped", "h", {"value", "index"}},
                                                              MetricType::Gauge, rows)),
            "");
  const std::string page = testsupport::textPage(registry.Gather());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string line = "\nescaped{index=\"" + std::to_string(i) + "\",value=\"" + escaped(values[i]) +
                             "\"} " + std::to_string(i) + "\n";
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
}

// Metric messages are written in one piece when they fit the writer's buffer and field by
// field when not: label values of every size around the buffer's read back the same.
TEST(ProtobufPage, LabelValuesOfEverySizeReadBack) {
  std::vector<Row> rows;
  for (std::size_t size : {0u, 1u, 127u, 128u, 4000u, 4080u, 4090u, 4096u, 4200u, 20000u}) {
    rows.push_back({{std::string(size, static_cast<char>('a' + rows.size()))}, static_cast<double>(size)});
  }
  Registry registry;
  ASSERT_EQ(registry.Register(std::make_shared<ListCollector>(Desc{"sized", "Sized values.", {"value"}},
                                                              MetricType::Counter, rows)),
            "");
  http::Handler handler = ExpositionHandler(registry);
  httptest::FakeResponseWriter response;
  handler(httptest::scrapeRequest({{"Accept", testsupport::kDelimitedAccept}}), response);
  ASSERT_EQ(response.status, 200);
  const auto families = testsupport::readDelimitedFamilies(response.body);
  const auto sized = std::find_if(families.begin(), families.end(),
                                  [](const testsupport::DecodedFamily& f) { return f.name == "sized"; });
  ASSERT_NE(sized, families.end());
  ASSERT_EQ(sized->samples.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const testsupport::DecodedSample& sample = sized->samples[i];
    ASSERT_EQ(sample.labels.size(), 1u);
    EXPECT_EQ(sample.labels[0].first, "value");
    EXPECT_EQ(sample.labels[0].second, rows[i].labelValues[0]);
    EXPECT_EQ(sample.valueField, 3);  // a counter
    EXPECT_EQ(sample.value, rows[i].value);
  }
}

// Inflates one raw deflate piece (which has no final block) into the bytes it stands for.
std::string InflatePiece(std::string_view piece) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// The families of `plain` as stored (uncompressed) deflate pieces: a compressed form whose
// pieces differ from those CompressFamilies makes, so that a piece taken from it shows.
KeptForm StoredPieces(const KeptForm& plain) {
  KeptForm form;
  form.compressed = true;
  for (const KeptForm::Family& family : plain.families) {
    const std::string_view bytes = plain.BytesOf(family);
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string piece(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = static_cast<uInt>(piece.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    piece.resize(piece.size() - z.avail_out);
    deflateEnd(&z);
    const std::size_t begin = form.bytes.size();
    form.bytes.Append(piece);
    form.families.push_back(
        {family.name, family.type, begin, piece.size(),
         static_cast<std::uint32_t>(
             crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())),
         bytes.size()});
  }
  return form;
}

// Two families, each of 300 samples, one of whose values the test sets.
struct TwoFamilies : Collector {
  double a = 1, b = 2;
  Desc aDesc{"family_a", "A.", {"name"}}, bDesc{"family_b", "B.", {"name"}};
  void Describe(std::vector<const Desc*>& out) const override {
    out.push_back(&aDesc);
    out.push_back(&bDesc);
  }
  void Collect(SampleSink& out) const override {
    for (int i = 0; i < 300; ++i) {
      const std::string name = "n" + std::to_string(i);
      out.Gauge(aDesc, {name}, i == 7 ? a : 0);
      out.Gauge(bDesc, {name}, i == 7 ? b : 0);
    }
  }
};

// A compressed form made after a change takes the pieces of the families whose bytes are the
// same as before, and compresses the others again, even those with as many bytes as before.
TEST(CompressedPieces, OnlyFamiliesWithTheSameBytesKeepTheirPieces) {
  TwoFamilies two;
  const KeptForm plain = EncodeFamilies(two, Format::Text, {}, 0);
  const KeptForm previous = StoredPieces(plain);

  const struct {
    const char* name;
    double a, b;
    bool aSame, bSame;
  } cases[] = {
      {"nothing changed", 1, 2, true, true},
      {"a value of a, in as many bytes", 3, 2, false, true},
      {"b longer", 1, 20, true, false},
      {"both", 4, 5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    two.a = c.a;
    two.b = c.b;
    const KeptForm next = EncodeFamilies(two, Format::Text, {}, 0);
    const KeptForm made = CompressFamilies(next, {}, &previous, &plain);
    const KeptForm fresh = CompressFamilies(next, {});
    ASSERT_EQ(made.families.size(), 2u);
    const bool same[] = {c.aSame, c.bSame};
    for (std::size_t f = 0; f < 2; ++f) {
      const std::string_view bytes = next.BytesOf(next.families[f]);
      ASSERT_EQ(plain.BytesOf(plain.families[f]) == bytes, same[f]);  // what the case stands for
      EXPECT_EQ(made.families[f].name, next.families[f].name);
      EXPECT_EQ(InflatePiece(made.BytesOf(made.families[f])), bytes);
      EXPECT_EQ(made.families[f].plainSize, bytes.size());
      EXPECT_EQ(made.families[f].crc,
                crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
      const KeptForm& source = same[f] ? previous : fresh;
      EXPECT_EQ(made.BytesOf(made.families[f]), source.BytesOf(source.families[f]));
    }
  }
}

}  // namespace
}  // namespace metrics
