/*
 * Turns the sweep figures, the listing outcomes and the tallies of API calls into metric samples,
 * through two collectors. Each names its families in Describe, reads the current state in Collect
 * and gives in ChangeVersion a number by which a reader can tell that the state moved. Collect
 * gives label values by position, so their order must follow the label names in the constructors.
 */
#include "inventory/health_collector.hpp"

#include <string>

namespace inventory {

HealthCollector::HealthCollector(const Health& health, const TenantsMap& tenants)
    : sweepsTotal{"estate_exporter_sweeps_total",
                  "Sweeps of every tenant's firewalls and endpoints completed.",
                  {}},
      lastSweepTimestamp{"estate_exporter_last_sweep_timestamp_seconds",
                         "Unix time at which the last completed sweep ended.",
                         {}},
      lastSweepDuration{
          "estate_exporter_last_sweep_duration_seconds", "Wall time of the last completed sweep.", {}},
      tenantCount{"estate_exporter_tenants", "Tenants in the list the sweep visits now.", {}},
      listingUp{"estate_exporter_tenant_listing_up",
                "1 when the last attempt at the tenant's listing was stored, 0 when it was refused.",
                {"listing", "tenant", "tenant_id"}},
      listingLastSuccess{"estate_exporter_tenant_listing_last_success_timestamp_seconds",
                         "Unix time at which the tenant's listing was last stored.",
                         {"listing", "tenant", "tenant_id"}},
      health_(health),
      tenants_(tenants) {}

void HealthCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  for (const metrics::Desc* desc : {&sweepsTotal, &lastSweepTimestamp, &lastSweepDuration, &tenantCount,
                                    &listingUp, &listingLastSuccess}) {
    out.push_back(desc);
  }
}

void HealthCollector::Collect(metrics::SampleSink& out) const {
  // One copy serves the three sweep figures, so that they belong to the same sweep even when
  // another ends meanwhile.
  const Health::Sweeps sweeps = health_.sweeps();
  out.Counter(sweepsTotal, {}, static_cast<double>(sweeps.completed));
  // Before the first sweep ends there is no time to give; a 0 would read as a sweep in 1970.
  if (sweeps.completed > 0) {
    out.Gauge(lastSweepTimestamp, {}, sweeps.lastEnd);
    out.Gauge(lastSweepDuration, {}, sweeps.lastDuration);
  }
  out.Gauge(tenantCount, {}, static_cast<double>(tenants_.size()));
  health_.outcomes().range([&](const std::string&, const Health::Outcomes::Value& outcome) {
    const std::string_view labels[] = {listingName(outcome->listing), outcome->tenantName, outcome->tenantID};
    out.Gauge(listingUp, labels, outcome->stored ? 1 : 0);
    // A listing that was never stored gives listingUp 0 and no time; one refused after a success
    // gives 0 and the time of that success.
    if (outcome->lastStored) out.Gauge(listingLastSuccess, labels, *outcome->lastStored);
    return true;
  });
}

// The tenants' version belongs in the sum because tenantCount is read from that map, whose changes
// must move the result too.
std::optional<std::uint64_t> HealthCollector::ChangeVersion() const {
  // Each count only grows, so their sum stays the same only while all of them do.
  return health_.version() + tenants_.version();
}

ApiCallsCollector::ApiCallsCollector(const ApiCalls& calls)
    : requests{"estate_exporter_api_requests_total",
               "Calls to the Sophos API by request and outcome (the HTTP status, or error when no answer "
               "came).",
               {"code", "request"}},
      durations{"estate_exporter_api_request_duration_seconds",
                "Duration of the calls to the Sophos API by request.",
                {"request"}},
      calls_(calls) {}

void ApiCallsCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  out.push_back(&requests);
  out.push_back(&durations);
}

void ApiCallsCollector::Collect(metrics::SampleSink& out) const {
  // Works on a copy, so the lock that recording a call needs is not held while the samples are
  // written.
  const ApiCalls::Tally tally = calls_.tally();
  for (const ApiCalls::Count& count : tally.counts) {
    out.Counter(requests, {count.code, count.request}, static_cast<double>(count.calls));
  }
  for (const ApiCalls::Durations& request : tally.durations) {
    out.Histogram(durations, {request.request}, request.seconds.Value());
  }
}

// The version grows only once a call is in the tallies, so one read before Collect never stands
// for a call that the samples lack.
std::optional<std::uint64_t> ApiCallsCollector::ChangeVersion() const { return calls_.version(); }

}  // namespace inventory
