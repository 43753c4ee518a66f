/*
 * Owns the stored inventory, the tasks that fill it and the extra sets, and joins them to the
 * collectors that read them. start turns a client into listings and hands these to the tasks
 * together with inventory(); collectors() makes the readers of the same maps. The collectors and
 * the call observer refer back to this object's members, so it must outlive them.
 */
#include "inventory/estate.hpp"

#include <utility>

#include "inventory/collector.hpp"
#include "inventory/health_collector.hpp"

namespace inventory {

Estate::Estate(const EstateOptions& options)
    : options_(options), extras_(makeExtraSets(options.extraMetrics, options)) {}

Estate::~Estate() { stop(); }

sophos::CallObserver Estate::callObserver() {
  return [this](const sophos::CallReport& report) { apiCalls_.record(report); };
}

void Estate::start(const sophos::Client& client) {
  Listings listings = apiListings(client);
  listings.tenants = ownTenants(std::move(listings.tenants), options_.shard);
  listings.alerts = apiAlertsListing(client);
  start(std::move(listings));
}

void Estate::start(Listings listings) {
  // stop() leaves tasks_ set, so a start after a stop does nothing, just like a second start.
  if (tasks_) return;
  loggedIn_ = listings.loggedIn;
  tasks_.emplace(inventory(), listings, options_.periods, options_.sweepConcurrency);
}

void Estate::stop() {
  if (tasks_) tasks_->stop();
}

Inventory Estate::inventory() {
  // Plain pointers: extras_ keeps the ownership, so the tasks must not outlive it.
  std::vector<ExtraSet*> extras;
  for (const auto& extra : extras_) extras.push_back(extra.get());
  return {.tenants = tenants_,
          .firewalls = firewalls_,
          .endpoints = endpoints_,
          .health = &health_,
          .readiness = &readiness_,
          .extras = std::move(extras)};
}

std::vector<std::shared_ptr<metrics::Collector>> Estate::collectors() const {
  std::vector<std::shared_ptr<metrics::Collector>> out;
  out.push_back(std::make_shared<sophosCollector>(firewalls_, endpoints_));
  out.push_back(std::make_shared<HealthCollector>(health_, tenants_));
  out.push_back(std::make_shared<ApiCallsCollector>(apiCalls_));
  for (const auto& extra : extras_) extra->collectors({firewalls_, endpoints_}, out);
  return out;
}

Readiness::State Estate::readiness() const {
  // Only with ON_API_FAILURE=continue can the tasks run before a first login.
  if (loggedIn_ && !loggedIn_()) {
    return {
        false,
        "estate-exporter is not ready: no login has succeeded yet (see the log); the login is tried again "
        "until one succeeds"};
  }
  return readiness_.state();
}

}  // namespace inventory
