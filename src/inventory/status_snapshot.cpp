/*
 * Gathers the estate's state into one snapshot for the status page. storedFigures() first sums the
 * maps by tenant, then statusSnapshot() walks the tenants of the last listing and joins each with
 * its figures and its listing attempts. Each source is read in turn with no lock over them all, so
 * a sweep under way can show in one part and not yet in another.
 */
#include "inventory/status_snapshot.hpp"

#include "inventory/alerts_set.hpp"
#include "inventory/estate.hpp"
#include "inventory/extra_sets.hpp"

namespace inventory {

// Firewalls and endpoints are found by tenant name, as they are stored, so tenants of the same
// name each show the shared figures. Alerts are found by ID.
TenantFigures StoredFigures::of(const std::string& tenantID, const std::string& tenantName) const {
  TenantFigures figures;
  if (auto found = byName.find(tenantName); found != byName.end()) figures = found->second;
  // With the alerts set on, a tenant without an entry shows 0 open alerts; with it off, the figure
  // stays unset, so that "none" and "not watched" differ.
  if (alerts) {
    auto found = alertsByID.find(tenantID);
    figures.openAlerts = found == alertsByID.end() ? 0 : found->second;
  }
  return figures;
}

// Walks the maps once each, so that the tenant rows need only lookups. The totals count all that
// is stored, also under names that no listed tenant bears any more.
StoredFigures storedFigures(const Estate& estate) {
  StoredFigures out;
  estate.firewallsMap().range([&](const std::string& id, const FirewallsMap::Value& firewall) {
    // An entry not stored under its own ID ends the walk, as it does in the firewall collector, so
    // both count the same firewalls.
    if (firewall->ID != id) return false;
    const std::string_view owner = firewall->Tenant.Name.view();
    auto found = out.byName.find(owner);
    // The name is copied into a string only for an owner not met before.
    if (found == out.byName.end()) found = out.byName.emplace(std::string(owner), TenantFigures{}).first;
    ++found->second.firewalls;
    if (firewall->Status.Connected) ++found->second.firewallsConnected;
    ++out.firewalls;
    return true;
  });
  estate.enpointsMap().range([&](const std::string& name, const EndpointsMap::Value& stored) {
    const EndpointCounts& c = stored->counts();
    status::EndpointHealth& health = out.byName[name].endpoints;
    // Servers and other endpoints are added up by status: 2 good servers and 5 good others give 7
    // good.
    health = {c.serversGood + c.othersGood, c.serversBad + c.othersBad,
              c.serversSuspicious + c.othersSuspicious, c.serversUnknown + c.othersUnknown};
    out.endpoints += health.good + health.bad + health.suspicious + health.unknown;
    return true;
  });
  const AlertsSet* alerts = estate.extraSet<AlertsSet>();
  // Told apart from an empty alertsByID, which can also mean that no alerts have been stored yet.
  out.alerts = alerts != nullptr;
  if (alerts) {
    alerts->openAlerts().tenants().range([&](const std::string& id, const OpenAlerts::Map::Value& alerts) {
      // The tenant's counts are summed: entries of 2 and 3 give 5 open alerts.
      std::uint64_t open = 0;
      for (const AlertCount& count : alerts->open) open += count.count;
      out.alertsByID[id] = open;
      return true;
    });
  }
  return out;
}

namespace {

// Joins how a listing last went with how many records are stored from it. After a failure the
// records are those of an earlier success, so a failed listing can still show a number.
status::Listing listingOf(TenantListing listing, const ListingAttempts::Attempt& attempt,
                          const TenantFigures& figures) {
  status::Listing out{std::string(listingName(listing)),
                      attempt.ended ? std::optional<bool>(attempt.stored) : std::nullopt,
                      attempt.lastSuccess,
                      attempt.lastFailure,
                      attempt.error,
                      attempt.forbidden,
                      0};
  switch (listing) {
    case TenantListing::firewalls:
      out.records = figures.firewalls;
      break;
    case TenantListing::endpoints:
      out.records = figures.endpoints.good + figures.endpoints.bad + figures.endpoints.suspicious +
                    figures.endpoints.unknown;
      break;
    case TenantListing::alerts:
      out.records = figures.openAlerts.value_or(0);
      break;
  }
  return out;
}

}  // namespace

status::Snapshot statusSnapshot(const Estate& estate, std::chrono::system_clock::time_point now) {
  status::Snapshot snapshot;
  snapshot.taken = now;
  status::Exporter& exporter = snapshot.exporter;
  const EstateOptions& options = estate.options();
  exporter.shard = options.shard.index;
  exporter.totalShards = options.shard.total;
  const Readiness::State readiness = estate.readiness();
  exporter.ready = readiness.ready;
  exporter.readiness = readiness.line;
  const Health::Sweeps sweeps = estate.health().sweeps();
  exporter.sweeps = sweeps.completed;
  // Before the first completed sweep both fields stay unset, rather than showing a sweep that
  // ended in 1970.
  if (sweeps.completed > 0) {
    // lastEnd is in seconds since the epoch as a double, so it is converted to the clock's own
    // duration first.
    exporter.lastSweepEnd =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(sweeps.lastEnd)));
    exporter.lastSweepSeconds = sweeps.lastDuration;
  }
  // Going through the known names, not the options, gives the families a fixed order.
  for (const std::string_view name : extraSetNames()) {
    if (options.extraMetrics.contains(name)) exporter.extraFamilies.emplace_back(name);
  }

  const ListingAttempts::Copy attempts = estate.listingAttempts().copy();
  const StoredFigures figures = storedFigures(estate);
  snapshot.endpoints = figures.endpoints;
  snapshot.firewalls = figures.firewalls;
  // No tenant listing has succeeded yet, so there are no rows, only the exporter's state and the
  // totals.
  if (!attempts.tenants) return snapshot;
  snapshot.tenants.reserve(attempts.tenants->size());
  // Blank attempts for a tenant without any on record; declared outside the loop because `tried`
  // may refer to it.
  const ListingAttempts::TenantAttempts never{};
  for (const ListingAttempts::Tenant& tenant : *attempts.tenants) {
    const TenantFigures own = figures.of(tenant.id, tenant.name);
    auto found = attempts.attempts.find(tenant.id);
    const ListingAttempts::TenantAttempts& tried = found == attempts.attempts.end() ? never : found->second;
    status::TenantRow row{
        tenant.id,     tenant.name,   tenant.apiHost, {}, own.endpoints, own.firewallsConnected,
        own.firewalls, own.openAlerts};
    // The indexes 0, 1 and 2 must agree with the values of TenantListing, under which
    // ListingAttempts files the attempts.
    row.listings.push_back(listingOf(TenantListing::firewalls, tried[0], own));
    row.listings.push_back(listingOf(TenantListing::endpoints, tried[1], own));
    // Without the alerts set there is no alerts row at all, rather than one that seems never
    // tried.
    if (figures.alerts) row.listings.push_back(listingOf(TenantListing::alerts, tried[2], own));
    snapshot.tenants.push_back(std::move(row));
  }
  return snapshot;
}

}  // namespace inventory
