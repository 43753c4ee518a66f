// The checks a sample must pass, and the texts of the rejections of those that fail: a
// descriptor that cannot be used, a label count that is not the descriptor's, a type or help
// text that disagrees with the family, a label value that is not UTF-8, a histogram with a
// label "le" or buckets out of order, a label set sent twice, and a family named like a series
// of a histogram family.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "internal/gather_storage.hpp"
#include "metrics/collector.hpp"

namespace metrics {

// Descriptors with more labels than the sort key has room for are refused.
constexpr std::size_t kMaxLabels = 255;

// Why a descriptor cannot be used, or an empty text.
std::string DescError(const Desc& desc);
// Why a sample of the descriptor (whose state is `state`) cannot be kept, or an empty text.
std::string SampleError(const Desc& desc, const DescState& state, MetricType type,
                        std::span<const std::string_view> labelValues);
// The same for what only a histogram sample must pass.
std::string HistogramError(const Desc& desc, const DescState& state, const HistogramValue& value);
// A sample of one value sent for a histogram family.
std::string ValueForHistogramError(const Desc& desc);
// A sample whose family and label values came before.
std::string RepeatedSampleError(const FamilyState& family, const Sample& sample);
// A family whose name is that of a series of the histogram family `family.takenFrom`.
std::string TakenNameError(const FamilyState& family);

}  // namespace metrics
