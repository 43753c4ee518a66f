// Checks of metric names, label names and label values.
#pragma once

#include <string_view>

#include "metrics/collector.hpp"

namespace metrics {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with "__" (kept for internal use by scrapers).
bool IsValidLabelName(std::string_view name);
bool IsValidUtf8(std::string_view text);

// The type as the text format writes it: "counter", "gauge", "summary", "untyped", "histogram".
std::string_view TypeWord(MetricType type);

// The series a histogram family writes besides its own name, `<name>_bucket`, `_sum` and
// `_count`: names no other family may take beside it.
inline constexpr std::string_view kHistogramSuffixes[] = {"_bucket", "_sum", "_count"};

}  // namespace metrics
