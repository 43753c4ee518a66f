// Observations counted into fixed buckets: what a collector keeps between gatherings to send
// a histogram sample.
//
//   HistogramCounts latency({0.1, 0.5, 1});
//   latency.Observe(0.3);                       // under the owner's lock
//   out.Histogram(desc, {"login"}, latency.Value());
#pragma once

#include <cstdint>
#include <vector>

#include "metrics/collector.hpp"

namespace metrics {

// Not synchronised: its owner guards it, and sends Value() while it holds it unchanged.
class HistogramCounts {
 public:
  // `upperBounds`: finite and strictly increasing (the gathering rejects anything else); the
  // +Inf bucket is implicit.
  explicit HistogramCounts(std::vector<double> upperBounds);

  void Observe(double value);
  // The counts so far as a sample's value; it points into this object.
  HistogramValue Value() const { return {upperBounds_, cumulative_, count_, sum_}; }

 private:
  std::vector<double> upperBounds_;
  std::vector<std::uint64_t> cumulative_;
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

}  // namespace metrics
