#include "metrics/histogram_counts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace metrics {

HistogramCounts::HistogramCounts(std::vector<double> upperBounds)
    : upperBounds_(std::move(upperBounds)), cumulative_(upperBounds_.size(), 0) {}

void HistogramCounts::Observe(double value) {
  // Buckets are cumulative and their bounds inclusive: the value counts in the first bucket
  // whose bound is at least the value and in every one above it. NaN is below no bound, so it
  // counts only in +Inf (the count).
  if (!std::isnan(value)) {
    auto first = std::lower_bound(upperBounds_.begin(), upperBounds_.end(), value);
    for (auto i = static_cast<std::size_t>(first - upperBounds_.begin()); i < cumulative_.size(); ++i) {
      ++cumulative_[i];
    }
  }
  ++count_;
  sum_ += value;
}

}  // namespace metrics
