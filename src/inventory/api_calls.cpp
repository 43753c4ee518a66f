/*
 * Counts API calls by request and result code, and collects their durations by request. record()
 * and tally() share one lock, so a tally has each recorded call in both figures or in neither.
 */
#include "inventory/api_calls.hpp"

#include <chrono>

namespace inventory {

const std::vector<double>& ApiCalls::durationBounds() {
  static const std::vector<double> bounds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
  return bounds;
}

// A call that got no HTTP status is counted as "error"; one answered with 404 as "404".
std::string callCode(const sophos::CallReport& report) {
  return report.status ? std::to_string(*report.status) : "error";
}

void ApiCalls::record(const sophos::CallReport& report) {
  const double seconds = std::chrono::duration<double>(report.duration).count();
  std::string request(report.request);
  std::string code = callCode(report);
  std::lock_guard guard(lock_);
  // The request is copied here because the next statement moves it; swapping the two would count
  // calls under an emptied name.
  ++counts_[{request, std::move(code)}];
  auto [at, added] = durations_.try_emplace(std::move(request), durationBounds());
  at->second.Observe(seconds);
  version_.fetch_add(1, std::memory_order_acq_rel);
}

ApiCalls::Tally ApiCalls::tally() const {
  Tally tally;
  std::lock_guard guard(lock_);
  tally.counts.reserve(counts_.size());
  for (const auto& [key, calls] : counts_) tally.counts.push_back({key.first, key.second, calls});
  tally.durations.reserve(durations_.size());
  for (const auto& [request, seconds] : durations_) tally.durations.push_back({request, seconds});
  return tally;
}

}  // namespace inventory
