/*
 * Keeps the collectors whose metrics are exposed together and turns them into one gathering on
 * demand. Register admits a collector only if its descriptors are well formed and their names are
 * new to the registry; Gather and Collectors then read the stored list. Readers share mutex_ and
 * Register takes it alone, so the list cannot change under a running Gather.
 */
#include "metrics/registry.hpp"

#include <algorithm>
#include <mutex>

#include "internal/gather_from.hpp"
#include "internal/number_format.hpp"
#include "internal/sample_checks.hpp"

namespace metrics {

Registry::Registry() = default;
Registry::~Registry() = default;

// An empty string means success; a failed call leaves the registry unchanged.
std::string Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return "cannot register an empty collector";
  std::vector<const Desc*> descs;
  collector->Describe(descs);
  for (const Desc* desc : descs) {
    std::string error = DescError(*desc);
    if (!error.empty()) return error;
  }
  std::unique_lock lock(mutex_);
  for (const Desc* desc : descs) {
    for (const auto& registered : descriptors_) {
      for (const Desc* other : registered) {
        // A name already registered is refused either way; help and label names only decide which
        // message is returned.
        if (other->name != desc->name) continue;
        if (other->help == desc->help && other->labelNames == desc->labelNames) {
          return "duplicate metrics collector registration attempted: " + QuoteText(desc->name) +
                 " is already described";
        }
        return "a previously registered descriptor with the same name " + QuoteText(desc->name) +
               " has different label names or a different help text";
      }
    }
  }
  collectors_.push_back(std::move(collector));
  descriptors_.push_back(std::move(descs));
  return {};
}

Gathering Registry::Gather() const {
  std::vector<const Collector*> all;
  // Held until GatherFrom returns, so a collector must not call Register while it is being
  // collected.
  std::shared_lock lock(mutex_);
  for (const auto& collector : collectors_) all.push_back(collector.get());
  return GatherFrom(all);
}

std::vector<const Collector*> Registry::Collectors() const {
  std::vector<const Collector*> all;
  std::shared_lock lock(mutex_);
  for (const auto& collector : collectors_) all.push_back(collector.get());
  return all;
}

}  // namespace metrics
