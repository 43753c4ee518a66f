#include "inventory/estate.hpp"

#include <utility>

#include "inventory/alerts_collector.hpp"
#include "inventory/collector.hpp"
#include "inventory/health_collector.hpp"
#include "inventory/posture_collector.hpp"

namespace inventory {

Estate::Estate(const EstateOptions& options) : options_(options) {}

Estate::~Estate() { stop(); }

sophos::CallObserver Estate::callObserver() {
  return [this](const sophos::CallReport& report) { apiCalls_.record(report); };
}

void Estate::start(const sophos::Client& client) {
  Listings listings = apiListings(client);
  listings.tenants = ownTenants(std::move(listings.tenants), options_.shard);
  if (options_.alerts) listings.alerts = apiAlertsListing(client);
  start(std::move(listings));
}

void Estate::start(Listings listings) {
  if (tasks_) return;
  if (!options_.alerts) listings.alerts = nullptr;
  loggedIn_ = listings.loggedIn;
  tasks_.emplace(inventory(), listings, options_.periods, options_.sweepConcurrency);
}

void Estate::stop() {
  if (tasks_) tasks_->stop();
}

Inventory Estate::inventory() {
  return {.tenants = tenants_,
          .firewalls = firewalls_,
          .endpoints = endpoints_,
          .health = &health_,
          .alerts = options_.alerts ? &openAlerts_ : nullptr,
          .readiness = &readiness_,
          .posture = options_.posture,
          .attempts = &attempts_};
}

std::vector<std::shared_ptr<metrics::Collector>> Estate::collectors() const {
  std::vector<std::shared_ptr<metrics::Collector>> out;
  out.push_back(std::make_shared<sophosCollector>(firewalls_, endpoints_));
  out.push_back(std::make_shared<HealthCollector>(health_, tenants_));
  out.push_back(std::make_shared<ApiCallsCollector>(apiCalls_));
  if (options_.posture) {
    out.push_back(std::make_shared<EndpointPostureCollector>(endpoints_));
    out.push_back(std::make_shared<FirewallPostureCollector>(firewalls_));
  }
  if (options_.alerts) out.push_back(std::make_shared<AlertsCollector>(openAlerts_));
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
