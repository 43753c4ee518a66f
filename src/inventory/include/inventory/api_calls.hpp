// The calls the exporter made to the vendor's API, as the API client reports them through its
// call observer: how many by request and outcome, and how long they took by request.
//
// Every exchange counts, one per listing page and one per attempt of a call that the service
// asked to be sent again. Calls come from many threads at once; a scrape copies the tallies
// under the same small lock, and only when version() moved since the page last did.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "metrics/histogram_counts.hpp"
#include "sophos/client_config.hpp"

namespace inventory {

class ApiCalls {
 public:
  // The buckets of the duration histogram, in seconds: from a quick answer to the 60-second
  // limit of a call.
  static const std::vector<double>& durationBounds();

  struct Count {
    std::string request;  // "login", "whoami", "get_tenants", "get_firewalls", "get_endpoints", "get_alerts"
    std::string code;     // the HTTP status in decimal, or "error" when no answer came
    std::uint64_t calls = 0;
  };
  struct Durations {
    std::string request;
    metrics::HistogramCounts seconds;
  };
  struct Tally {
    std::vector<Count> counts;
    std::vector<Durations> durations;
  };

  ApiCalls() = default;
  ApiCalls(const ApiCalls&) = delete;
  ApiCalls& operator=(const ApiCalls&) = delete;

  void record(const sophos::CallReport& report);
  // A copy of the tallies so far.
  Tally tally() const;
  // Grows with every call recorded, once the call is in the tallies; never goes back.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> counts_;  // by request and code
  std::map<std::string, metrics::HistogramCounts> durations_;            // by request
  std::atomic<std::uint64_t> version_{0};
};

// The code label of a call's outcome: the status in decimal, or "error".
std::string callCode(const sophos::CallReport& report);

}  // namespace inventory
