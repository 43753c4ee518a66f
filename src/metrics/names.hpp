// Checks of metric names, label names and label values.
#pragma once

#include <string_view>

namespace metrics {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with "__" (kept for internal use by scrapers).
bool IsValidLabelName(std::string_view name);
bool IsValidUtf8(std::string_view text);

}  // namespace metrics
