// The sample key: a gathered sample with what its ordering needs close at hand, and the order
// itself. Families by name; within one, fewer labels first, then the label values compared
// byte-wise in label-name order; arrival order breaks ties, so that of two equal samples the
// one that came first is kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "metrics/collector.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// The first 40 bytes of a sample's label values (see SortPrefix), which decide most
// comparisons without touching the label texts.
constexpr std::size_t kPrefixWords = 5;

struct KeyedSample {
  std::uint64_t prefix[kPrefixWords];
  const LabelPair* labels;
  // Which one the family's type tells; one or the other keeps the sample in a cache line.
  union {
    double value;
    const HistogramValue* histogram;
  };
  std::uint32_t arrival;  // position in the whole gathering, for the order of errors
  // The family's index (its rank by name once collecting is over) above the number of labels
  // in the low 8 bits, so that one comparison orders by family, then by label count.
  std::uint32_t group;

  std::uint32_t family() const { return group >> 8; }
  std::uint32_t labelCount() const { return group & 0xff; }
};

// The label values, in label-name order, as one byte string that compares like the values one
// by one: each value with its NUL bytes written as 00 01, followed by 00 00. Packing its first
// 40 bytes big-endian into five integers gives a prefix whose order agrees with the full order.
void SortPrefix(const LabelPair* labels, std::uint32_t count, std::uint64_t (&prefix)[kPrefixWords]);

// Whether two texts hold the same bytes; label values are short, so they are compared a word
// at a time (the last one read from the end, overlapping) rather than through a library call.
inline bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  std::uint64_t x, y;
  for (std::size_t at = 0; at + 8 <= n; at += 8) {
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a.data() + n - 8, 8);
  std::memcpy(&y, b.data() + n - 8, 8);
  return x == y;
}

inline bool SameFamilyAndValues(const KeyedSample& a, const KeyedSample& b) {
  if (a.group != b.group) return false;
  for (std::size_t w = 0; w < kPrefixWords; ++w) {
    if (a.prefix[w] != b.prefix[w]) return false;
  }
  for (std::uint32_t i = 0; i < a.labelCount(); ++i) {
    if (!SameText(a.labels[i].value, b.labels[i].value)) return false;
  }
  return true;
}

inline bool SameLabelNames(const KeyedSample& a, const KeyedSample& b) {
  for (std::uint32_t i = 0; i < a.labelCount(); ++i) {
    if (a.labels[i].name != b.labels[i].name) return false;
  }
  return true;
}

// Two samples whose family, label count and prefix are the same: label values, then arrival.
bool SampleLessPastPrefix(const KeyedSample& a, const KeyedSample& b);

// The order above. The prefix decides nearly every comparison, so that part is kept small
// enough to be inlined into the sort. `tied` tells whether the prefixes were the same, so that
// the labels had to be read.
inline bool SampleLess(const KeyedSample& a, const KeyedSample& b, bool& tied) {
  tied = false;
  if (a.group != b.group) return a.group < b.group;
  for (std::size_t w = 0; w < kPrefixWords; ++w) {
    if (a.prefix[w] != b.prefix[w]) return a.prefix[w] < b.prefix[w];
  }
  tied = true;
  return SampleLessPastPrefix(a, b);
}

inline bool SampleLess(const KeyedSample& a, const KeyedSample& b) {
  bool tied;
  return SampleLess(a, b, tied);
}

}  // namespace metrics
