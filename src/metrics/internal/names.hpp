// Checks of metric names, label names and label values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "metrics/collector.hpp"

namespace metrics {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with "__" (kept for internal use by scrapers).
bool IsValidLabelName(std::string_view name);
bool IsValidUtf8(std::string_view text);

// Whether every byte is below 0x80, as label values nearly always are: the high bits of the
// whole text gathered a word at a time (the last word read from the end, overlapping), for
// the short texts labels are.
inline bool IsAscii(std::string_view text) {
  const std::size_t n = text.size();
  std::uint64_t high = 0;
  if (n >= 8) {
    std::uint64_t word;
    for (std::size_t at = 0; at + 8 <= n; at += 8) {
      std::memcpy(&word, text.data() + at, 8);
      high |= word;
    }
    std::memcpy(&word, text.data() + n - 8, 8);
    high |= word;
  } else {
    for (char c : text) high |= static_cast<unsigned char>(c);
  }
  return (high & 0x8080808080808080ULL) == 0;
}

// Whether the text holds a NUL byte; as IsAscii, a word at a time.
inline bool HasNul(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  auto zeroByte = [](std::uint64_t w) { return (w - kOnes) & ~w & (kOnes << 7); };
  const std::size_t n = text.size();
  if (n < 8) {
    for (char c : text) {
      if (c == '\0') return true;
    }
    return false;
  }
  std::uint64_t word;
  for (std::size_t at = 0; at + 8 <= n; at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    if (zeroByte(word) != 0) return true;
  }
  std::memcpy(&word, text.data() + n - 8, 8);
  return zeroByte(word) != 0;
}

// The names of each metric type: as the text format writes it ("counter"), and as the
// protobuf text forms write the enum value ("COUNTER"). One row per type, in the order of the
// enum's values.
struct TypeNames {
  std::string_view word;
  std::string_view enumName;
};
inline constexpr TypeNames kTypeNames[] = {
    {"counter", "COUNTER"}, {"gauge", "GAUGE"},         {"summary", "SUMMARY"},
    {"untyped", "UNTYPED"}, {"histogram", "HISTOGRAM"},
};
// The row of a type; the untyped one for a value outside the enum.
constexpr const TypeNames& NamesOf(MetricType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < std::size(kTypeNames) ? kTypeNames[index]
                                       : kTypeNames[static_cast<std::size_t>(MetricType::Untyped)];
}
static_assert(NamesOf(MetricType::Counter).word == "counter" && NamesOf(MetricType::Gauge).word == "gauge" &&
              NamesOf(MetricType::Summary).word == "summary" &&
              NamesOf(MetricType::Untyped).word == "untyped" &&
              NamesOf(MetricType::Histogram).word == "histogram");

// The type as the text format writes it: "counter", "gauge", "summary", "untyped", "histogram".
inline std::string_view TypeWord(MetricType type) { return NamesOf(type).word; }

// The series a histogram family writes besides its own name, `<name>_bucket`, `_sum` and
// `_count`: names no other family may take beside it.
inline constexpr std::string_view kHistogramSuffixes[] = {"_bucket", "_sum", "_count"};

}  // namespace metrics
