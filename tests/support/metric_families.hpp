// Reading the metrics page's delimited Protocol Buffers form back, with a minimal reader of
// the wire format written apart from the encoder. Any field the page must not hold fails the
// test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct WireReader {
  std::string_view data;
  bool failed = false;

  bool done() const { return data.empty() || failed; }
  std::uint64_t Varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (data.empty()) break;
      auto b = static_cast<std::uint8_t>(data[0]);
      data.remove_prefix(1);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    failed = true;
    return 0;
  }
  std::string_view Bytes() {
    std::uint64_t n = Varint();
    if (n > data.size()) {
      failed = true;
      return {};
    }
    std::string_view out = data.substr(0, n);
    data.remove_prefix(n);
    return out;
  }
  double Fixed64() {
    if (data.size() < 8) {
      failed = true;
      return 0;
    }
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<std::uint8_t>(data[i]);
    data.remove_prefix(8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
};

// One Metric message of a MetricFamily.
struct DecodedSample {
  std::vector<std::pair<std::string, std::string>> labels;
  // The field that holds the value (2 gauge, 3 counter, 5 untyped; 7 for a histogram).
  int valueField = 0;
  double value = 0;  // of a sample that is not a histogram
  // Of a histogram sample: the count, the sum and the buckets (cumulative count, upper bound).
  std::uint64_t count = 0;
  double sum = 0;
  std::vector<std::pair<std::uint64_t, double>> buckets;
};

struct DecodedFamily {
  std::string name, help;
  std::uint64_t type = 99;  // 0 counter, 1 gauge, 3 untyped, 4 histogram
  std::vector<DecodedSample> samples;
};

namespace detail {

inline void readLabel(std::string_view bytes, DecodedSample& sample) {
  WireReader pair{bytes};
  auto& label = sample.labels.emplace_back();
  while (!pair.done()) {
    const std::uint64_t key = pair.Varint();
    if (key == ((1 << 3) | 2)) {
      label.first = pair.Bytes();
    } else if (key == ((2 << 3) | 2)) {
      label.second = pair.Bytes();
    } else {
      ADD_FAILURE() << "label field key " << key;
      return;
    }
  }
  EXPECT_FALSE(pair.failed);
}

// The value message of a gauge, counter or untyped sample: field 1, a double.
inline double readValue(std::string_view bytes) {
  WireReader r{bytes};
  double value = std::nan("");
  while (!r.done()) {
    EXPECT_EQ(r.Varint(), (1u << 3) | 1);
    value = r.Fixed64();
  }
  return value;
}

// As in the binary form, the +Inf bucket is left to sample_count.
inline void readHistogram(std::string_view bytes, DecodedSample& sample) {
  WireReader histogram{bytes};
  while (!histogram.done()) {
    switch (histogram.Varint()) {
      case (1 << 3) | 0:
        sample.count = histogram.Varint();
        break;
      case (2 << 3) | 1:
        sample.sum = histogram.Fixed64();
        break;
      case (3 << 3) | 2: {
        WireReader bucket{histogram.Bytes()};
        auto& b = sample.buckets.emplace_back();
        while (!bucket.done()) {
          const std::uint64_t k = bucket.Varint();
          if (k == ((1 << 3) | 0)) {
            b.first = bucket.Varint();
          } else {
            EXPECT_EQ(k, (2u << 3) | 1);
            b.second = bucket.Fixed64();
          }
        }
        EXPECT_FALSE(bucket.failed);
        break;
      }
      default:
        ADD_FAILURE() << "unexpected histogram field";
        return;
    }
  }
  EXPECT_FALSE(histogram.failed);
}

// A Metric message; the family's type, already read, says how its value is written.
inline void readMetric(std::string_view bytes, std::uint64_t familyType, DecodedSample& sample) {
  WireReader metric{bytes};
  while (!metric.done()) {
    const std::uint64_t key = metric.Varint();
    if (key == ((1 << 3) | 2)) {
      readLabel(metric.Bytes(), sample);
    } else if (familyType == 4) {
      EXPECT_EQ(key, (7u << 3) | 2) << "a histogram sample carries only labels and the histogram";
      sample.valueField = static_cast<int>(key >> 3);
      readHistogram(metric.Bytes(), sample);
    } else if ((key & 7) == 2) {
      sample.valueField = static_cast<int>(key >> 3);
      sample.value = readValue(metric.Bytes());
    } else {
      ADD_FAILURE() << "metric field key " << key;
      return;
    }
  }
  EXPECT_FALSE(metric.failed);
}

}  // namespace detail

// The MetricFamily messages of a delimited stream, each preceded by its length.
inline std::vector<DecodedFamily> readDelimitedFamilies(std::string_view stream) {
  std::vector<DecodedFamily> families;
  WireReader outer{stream};
  while (!outer.done()) {
    WireReader family{outer.Bytes()};
    DecodedFamily& f = families.emplace_back();
    while (!family.done()) {
      const std::uint64_t key = family.Varint();
      switch (key) {
        case (1 << 3) | 2:
          f.name = family.Bytes();
          break;
        case (2 << 3) | 2:
          f.help = family.Bytes();
          break;
        case (3 << 3) | 0:
          f.type = family.Varint();
          break;
        case (4 << 3) | 2:
          detail::readMetric(family.Bytes(), f.type, f.samples.emplace_back());
          break;
        default:
          ADD_FAILURE() << "family field key " << key;
          return families;
      }
    }
    EXPECT_FALSE(family.failed);
  }
  EXPECT_FALSE(outer.failed);
  return families;
}

}  // namespace testsupport
