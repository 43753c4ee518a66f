// The protobuf encodings of io.prometheus.client.MetricFamily:
//   MetricFamily { name = 1; help = 2; type = 3 (enum); metric = 4 (repeated Metric) }
//   Metric       { label = 1 (repeated LabelPair); gauge = 2; counter = 3; untyped = 5; histogram = 7 }
//   LabelPair    { name = 1; value = 2 }
//   Gauge, Counter, Untyped { value = 1 (double) }
//   Histogram    { sample_count = 1 (uint64); sample_sum = 2 (double); bucket = 3 (repeated Bucket) }
//   Bucket       { cumulative_count = 1 (uint64); upper_bound = 2 (double) }
// A histogram's +Inf bucket is not written: its count is sample_count, and readers add it, as
// they do for the messages of Prometheus' own client libraries.
#include <bit>
#include <cstdint>
#include <cstring>

#include "internal/page_writers.hpp"
#include "internal/proto_text.hpp"

namespace metrics {
namespace {

// Field keys: field number << 3 | wire type (0 varint, 1 64-bit, 2 length-delimited).
constexpr char kFamilyName = (1 << 3) | 2;
constexpr char kFamilyHelp = (2 << 3) | 2;
constexpr char kFamilyType = (3 << 3) | 0;
constexpr char kFamilyMetric = (4 << 3) | 2;
constexpr char kMetricLabel = (1 << 3) | 2;
constexpr char kMetricGauge = (2 << 3) | 2;
constexpr char kMetricCounter = (3 << 3) | 2;
constexpr char kMetricUntyped = (5 << 3) | 2;
constexpr char kMetricHistogram = (7 << 3) | 2;
constexpr char kHistogramCount = (1 << 3) | 0;
constexpr char kHistogramSum = (2 << 3) | 1;
constexpr char kHistogramBucket = (3 << 3) | 2;
constexpr char kBucketCount = (1 << 3) | 0;
constexpr char kBucketBound = (2 << 3) | 1;
constexpr char kLabelName = (1 << 3) | 2;
constexpr char kLabelValue = (2 << 3) | 2;
constexpr char kValue = (1 << 3) | 1;

// A Gauge, Counter or Untyped message: the key of its value and 8 bytes.
constexpr std::uint32_t kValueMessageSize = 9;

std::uint32_t VarintSize(std::uint64_t v) {
  std::uint32_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

std::uint32_t FieldSize(std::uint64_t length) {
  return 1 + VarintSize(length) + static_cast<std::uint32_t>(length);
}

std::uint32_t LabelPairSize(const LabelPair& label) {
  return FieldSize(label.name.size()) + FieldSize(label.value.size());
}

std::uint32_t BucketSize(std::uint64_t cumulativeCount) { return 1 + VarintSize(cumulativeCount) + 9; }

std::uint32_t HistogramSize(const HistogramValue& histogram) {
  std::uint32_t size = 1 + VarintSize(histogram.count) + 9;
  for (std::uint64_t count : histogram.cumulativeCounts) size += FieldSize(BucketSize(count));
  return size;
}

std::uint32_t MetricSize(const Sample& sample, MetricType type) {
  std::uint32_t size = type == MetricType::Histogram ? FieldSize(HistogramSize(*sample.histogram))
                                                     : FieldSize(kValueMessageSize);
  for (const LabelPair& label : sample.labels) size += FieldSize(LabelPairSize(label));
  return size;
}

char ValueKey(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return kMetricCounter;
    case MetricType::Gauge:
      return kMetricGauge;
    default:
      return kMetricUntyped;
  }
}

// Writes the varint at `p`; returns the new end.
char* PutVarintAt(char* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

void PutVarint(BodyWriter& out, std::uint64_t v) {
  char* p = out.Reserve(10);
  out.Commit(static_cast<std::size_t>(PutVarintAt(p, v) - p));
}

char* PutBytesFieldAt(char* p, char key, std::string_view bytes) {
  *p++ = key;
  p = PutVarintAt(p, bytes.size());
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// One Metric message of a counter, gauge or untyped sample, `size` bytes long, with its key
// and length, written at `p`; returns the new end.
char* PutValueMetricAt(char* p, const Sample& sample, std::uint32_t size, char valueKey) {
  *p++ = kFamilyMetric;
  p = PutVarintAt(p, size);
  for (const LabelPair& label : sample.labels) {
    *p++ = kMetricLabel;
    p = PutVarintAt(p, LabelPairSize(label));
    p = PutBytesFieldAt(p, kLabelName, label.name);
    p = PutBytesFieldAt(p, kLabelValue, label.value);
  }
  p[0] = valueKey;
  p[1] = static_cast<char>(kValueMessageSize);
  p[2] = kValue;
  auto bits = std::bit_cast<std::uint64_t>(sample.value);
  for (int i = 0; i < 8; ++i) p[3 + i] = static_cast<char>(bits >> (8 * i));  // little-endian
  return p + 2 + kValueMessageSize;
}

void PutBytesField(BodyWriter& out, char key, std::string_view bytes) {
  out.Append(key);
  PutVarint(out, bytes.size());
  out.Append(bytes);
}

void PutDouble(BodyWriter& out, char key, double value) {
  char* p = out.Reserve(9);
  p[0] = key;
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<char>(bits >> (8 * i));  // little-endian
  out.Commit(9);
}

void PutValueMessage(BodyWriter& out, char key, double value) {
  char* p = out.Reserve(2 + kValueMessageSize);
  p[0] = key;
  p[1] = static_cast<char>(kValueMessageSize);
  p[2] = kValue;
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[3 + i] = static_cast<char>(bits >> (8 * i));  // little-endian
  out.Commit(2 + kValueMessageSize);
}

// Every field is written, zeros included, as a set optional field is.
void PutHistogramMessage(BodyWriter& out, const HistogramValue& histogram) {
  out.Append(kMetricHistogram);
  PutVarint(out, HistogramSize(histogram));
  out.Append(kHistogramCount);
  PutVarint(out, histogram.count);
  PutDouble(out, kHistogramSum, histogram.sum);
  for (std::size_t i = 0; i < histogram.upperBounds.size(); ++i) {
    const std::uint64_t count = histogram.cumulativeCounts[i];
    out.Append(kHistogramBucket);
    PutVarint(out, BucketSize(count));
    out.Append(kBucketCount);
    PutVarint(out, count);
    PutDouble(out, kBucketBound, histogram.upperBounds[i]);
  }
}

}  // namespace

void WriteDelimitedFamily(BodyWriter& out, const Family& family, std::vector<std::uint32_t>& sizes) {
  sizes.clear();
  sizes.reserve(family.samples.size());
  std::uint64_t familySize = FieldSize(family.name.size()) + FieldSize(family.help.size()) + 2;
  for (std::size_t i = 0; i < family.samples.size(); ++i) {
    PrefetchLabels(family.samples, i, /*values=*/false);  // sizes need only the label arrays
    std::uint32_t size = MetricSize(family.samples[i], family.type);
    sizes.push_back(size);
    familySize += FieldSize(size);
  }

  PutVarint(out, familySize);
  PutBytesField(out, kFamilyName, family.name);
  PutBytesField(out, kFamilyHelp, family.help);
  out.Append(kFamilyType);
  out.Append(static_cast<char>(family.type));
  const char valueKey = ValueKey(family.type);
  // The key and length of a Metric take at most 6 bytes before its `size`.
  constexpr std::size_t kMetricHead = 6;
  for (std::size_t i = 0; i < family.samples.size(); ++i) {
    PrefetchLabels(family.samples, i);
    const Sample& sample = family.samples[i];
    if (family.type != MetricType::Histogram && sizes[i] + kMetricHead <= BodyWriter::kBufferSize) {
      // The usual case: the whole message is written straight into the buffer.
      char* const start = out.Reserve(sizes[i] + kMetricHead);
      out.Commit(static_cast<std::size_t>(PutValueMetricAt(start, sample, sizes[i], valueKey) - start));
      continue;
    }
    out.Append(kFamilyMetric);
    PutVarint(out, sizes[i]);
    for (const LabelPair& label : sample.labels) {
      out.Append(kMetricLabel);
      PutVarint(out, LabelPairSize(label));
      PutBytesField(out, kLabelName, label.name);
      PutBytesField(out, kLabelValue, label.value);
    }
    if (family.type == MetricType::Histogram) {
      PutHistogramMessage(out, *sample.histogram);
    } else {
      PutValueMessage(out, valueKey, sample.value);
    }
  }
  out.Flush();
}

void WriteProtoTextFamily(BodyWriter& out, const Family& family, bool compact, std::string& scratch) {
  scratch.clear();
  AppendProtoTextFamily(scratch, family, compact);
  scratch += '\n';
  out.Append(scratch);
  out.Flush();
}

}  // namespace metrics
