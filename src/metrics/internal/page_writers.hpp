// Writers of one metric family in each of the page formats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/body_writer.hpp"
#include "internal/negotiation.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// Sorted samples point to label texts spread over the gathering's memory; asking for those of
// the samples a few places ahead hides most of the wait for them. (Always inlined: as a call
// of its own, the compiler would see a function without effect and drop it.)
[[gnu::always_inline]] inline void PrefetchLabels(std::span<const Sample> samples, std::size_t i,
                                                  bool values = true) {
  constexpr std::size_t kLabelsAhead = 16;
  constexpr std::size_t kValuesAhead = 8;
  if (i + kLabelsAhead < samples.size()) {
    const char* labels = reinterpret_cast<const char*>(samples[i + kLabelsAhead].labels.data());
    __builtin_prefetch(labels);
    __builtin_prefetch(labels + 64);
  }
  if (values && i + kValuesAhead < samples.size()) {
    for (const LabelPair& label : samples[i + kValuesAhead].labels) __builtin_prefetch(label.value.data());
  }
}

// The family in the page's format.
void WritePageFamily(BodyWriter& out, const Family& family, Format format);

// The text exposition format 0.0.4: HELP and TYPE lines, then one line per sample.
void WriteTextFamily(BodyWriter& out, const Family& family);

// One io.prometheus.client.MetricFamily message preceded by its length as a varint.
// `sizes` holds the sizes of the family's Metric messages; it is kept between calls so that its
// storage is reused.
void WriteDelimitedFamily(BodyWriter& out, const Family& family, std::vector<std::uint32_t>& sizes);

// The message in the protobuf text format (on one line when `compact`), then a line feed.
// `scratch` holds the family's text and is kept between calls.
void WriteProtoTextFamily(BodyWriter& out, const Family& family, bool compact, std::string& scratch);

}  // namespace metrics
