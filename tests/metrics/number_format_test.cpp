/*
 * Pins the exact text that doubles and quoted strings turn into, since a reader of the page sees
 * nothing but that text. Two small helpers run the formatters on a stack buffer and return a
 * string, which the tables compare or parse back.
 */
#include "internal/number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace metrics {
namespace {

std::string Sample(double v) {
  char buffer[kNumberBufferSize];
  // The formatter's result marks where the text stops, so the buffer needs no terminating null.
  return std::string(buffer, FormatSampleValue(v, buffer));
}

std::string ProtoText(double v) {
  char buffer[kNumberBufferSize];
  return std::string(buffer, FormatProtoTextValue(v, buffer));
}

TEST(NumberFormat, SampleValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // Exponents start at 1e6 and below 0.0001: 999999 stays plain, 1e6 becomes 1e+06, and 0.00001
  // becomes 1e-05.
  const Case cases[] = {
      {1, "1"},
      {0, "0"},
      {-1, "-1"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {123456, "123456"},
      {-123456, "-123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456.7, "123456.7"},
      {1.6983000005e9, "1.6983000005e+09"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-0.0, "-0"},
      {4096.25, "4096.25"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sample(c.value), c.text) << "value " << c.text;
}

TEST(NumberFormat, ShortestTextReadsBack) {
  // The last literal is 2^53 + 1, which no double holds; it is rounded before formatting, so the
  // round trip still compares equal.
  for (double v : {0.1 + 0.2, 1.0 / 3, 2.0 / 3 * 1e10, 123.456e-7, 7e22, 9007199254740993.0}) {
    EXPECT_EQ(std::stod(Sample(v)), v) << Sample(v);
  }
}

TEST(NumberFormat, ProtoTextSpellsSpecialValuesItsOwnWay) {
  EXPECT_EQ(ProtoText(std::nan("")), "nan");
  EXPECT_EQ(ProtoText(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(ProtoText(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(ProtoText(1234567), "1.234567e+06");
}

TEST(NumberFormat, QuoteText) {
  EXPECT_EQ(QuoteText("sophos_firewall_up"), "\"sophos_firewall_up\"");
  EXPECT_EQ(QuoteText("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\x01\"");
  EXPECT_EQ(QuoteText("Zürich"), "\"Zürich\"");
  // Bytes that are not valid UTF-8 are escaped one by one; here a lone e9 and a three-byte
  // sequence cut after two.
  EXPECT_EQ(QuoteText("caf\xe9 \xe2\x82"), "\"caf\\xe9 \\xe2\\x82\"");
}

}  // namespace
}  // namespace metrics
