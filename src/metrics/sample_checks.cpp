/*
 * Decides whether descriptors and samples can be exposed, and words the error when they cannot.
 * The checks return an empty string for valid input and otherwise the first fault found, while the
 * last two functions only build the text for a clash already detected. DescError looks at a
 * descriptor alone, SampleError compares a sample with its descriptor's state and its family, and
 * HistogramError adds the rules for buckets.
 */
#include "internal/sample_checks.hpp"

#include <cmath>

#include "internal/names.hpp"
#include "internal/number_format.hpp"
#include "internal/proto_text.hpp"

namespace metrics {
namespace {

// Why a histogram's buckets cannot be written, or an empty text.
std::string BucketError(const HistogramValue& value) {
  // Bounds 1, 2, 5 with cumulative counts 3, 7, 7 and a total of 9 pass: two observations lie
  // above 5. A total of 6 fails, since the last bucket already holds 7. No buckets at all is valid
  // too.
  const std::size_t n = value.upperBounds.size();
  if (value.cumulativeCounts.size() != n) {
    return "has " + std::to_string(n) + " bucket bounds but " +
           std::to_string(value.cumulativeCounts.size()) + " bucket counts";
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(value.upperBounds[i])) return "has a bucket bound that is not a finite number";
    // Equal bounds are refused as well, so each bucket has a distinct upper bound.
    if (i > 0 && !(value.upperBounds[i - 1] < value.upperBounds[i])) {
      return "has bucket bounds that are not in increasing order";
    }
    if (i > 0 && value.cumulativeCounts[i - 1] > value.cumulativeCounts[i]) {
      return "has bucket counts that decrease, though buckets are cumulative";
    }
  }
  if (n > 0 && value.cumulativeCounts[n - 1] > value.count) {
    return "counts more observations in its buckets than in all";
  }
  return {};
}

}  // namespace

std::string DescError(const Desc& desc) {
  if (!IsValidMetricName(desc.name)) return "invalid metric name " + QuoteText(desc.name);
  // A sample's group holds its label count in the low 8 bits, below the family index, so the count
  // has to stay bounded.
  if (desc.labelNames.size() > kMaxLabels) {
    return "metric " + QuoteText(desc.name) + " has more than " + std::to_string(kMaxLabels) + " labels";
  }
  for (std::size_t i = 0; i < desc.labelNames.size(); ++i) {
    const std::string& label = desc.labelNames[i];
    if (!IsValidLabelName(label)) {
      return "invalid label name " + QuoteText(label) + " in metric " + QuoteText(desc.name);
    }
    // Comparing each name with those before it is quadratic, but the limit above keeps the list
    // short.
    for (std::size_t j = 0; j < i; ++j) {
      if (desc.labelNames[j] == label) {
        return "duplicate label name " + QuoteText(label) + " in metric " + QuoteText(desc.name);
      }
    }
  }
  return {};
}

std::string SampleError(const Desc& desc, const DescState& state, MetricType type,
                        std::span<const std::string_view> labelValues) {
  // A descriptor with an error ends here, before its order and family are used.
  if (!state.error.empty()) return state.error;
  if (labelValues.size() != state.order.size()) {
    return "inconsistent label cardinality: expected " + std::to_string(state.order.size()) +
           " label values for metric " + QuoteText(desc.name) + " but got " +
           std::to_string(labelValues.size());
  }
  const FamilyState& family = *state.family;
  // Until a family has started there is no type or help to agree with.
  if (family.started) {
    if (family.type != type) {
      return "collected metric " + QuoteText(desc.name) + " has type " + std::string(TypeWord(type)) +
             " but its family has type " + std::string(TypeWord(family.type));
    }
    // Texts at the same address are taken as equal, which spares comparing the characters for
    // samples that share one help text.
    if (family.help.data() != state.help.data() && family.help != state.help) {
      return "collected metric " + QuoteText(desc.name) + " has help " + QuoteText(state.help) +
             " but should have " + QuoteText(family.help);
    }
  }
  for (std::string_view v : labelValues) {
    // ASCII is already valid UTF-8, so the fuller check runs only for values with other bytes.
    if (!IsAscii(v) && !IsValidUtf8(v)) {
      return "label value " + QuoteText(v) + " of metric " + QuoteText(desc.name) + " is not valid UTF-8";
    }
  }
  return {};
}

std::string HistogramError(const Desc& desc, const DescState& state, const HistogramValue& value) {
  // Each bucket series carries its bound in the label le, so a label of the histogram's own with
  // that name would collide with it.
  if (state.namesLe) {
    return "histogram " + QuoteText(desc.name) +
           " has a label named \"le\", which only its buckets may carry";
  }
  if (std::string why = BucketError(value); !why.empty())
    return "histogram " + QuoteText(desc.name) + " " + why;
  return {};
}

std::string ValueForHistogramError(const Desc& desc) {
  // One number cannot be written as buckets, a sum and a count.
  return "collected metric " + QuoteText(desc.name) + " is a histogram sent without its buckets";
}

std::string RepeatedSampleError(const FamilyState& family, const Sample& sample) {
  std::string text = "collected metric " + QuoteText(family.name) + " { ";
  AppendCompactSample(text, family.type, sample);
  text += "} was collected before with the same name and label values";
  return text;
}

std::string TakenNameError(const FamilyState& family) {
  return "collected metric family " + QuoteText(family.name) + " has the name of a series of the histogram " +
         QuoteText(family.takenFrom);
}

}  // namespace metrics
