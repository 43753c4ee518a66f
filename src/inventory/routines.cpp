#include "inventory/routines.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "internal/tenant_workers.hpp"
#include "inventory/allocator.hpp"
#include "log/log.hpp"

namespace inventory {

using std::chrono::milliseconds;

namespace {

// Whether the listing succeeded.
bool storeTenants(const Inventory& inventory, const Listings& listings) {
  // Nothing can be listed before a first login; the login says why in the log.
  if (listings.loggedIn && !listings.loggedIn()) return false;
  auto listed = listings.tenants();
  if (!listed.error.empty()) {
    if (inventory.readiness) inventory.readiness->tenantListingFailed();
    logging::Errorf("Error getting tenants: %s", listed.error);
    return false;
  }
  logging::Debugf("Successfully getting %d tenants", listed.items.size());
  // Whatever is kept per tenant is kept for the listed tenants only.
  std::vector<std::string> ids;
  ids.reserve(listed.items.size());
  for (const sophos::Tenant& tenant : listed.items) ids.push_back(tenant.ID);
  if (inventory.health) inventory.health->tenantsListed(ids);
  for (ExtraSet* extra : inventory.extras) extra->tenantsListed(ids);
  for (sophos::Tenant& tenant : listed.items) {
    std::string id = tenant.ID;
    inventory.tenants.store(std::move(id), std::move(tenant));
  }
  if (inventory.readiness) inventory.readiness->tenantsStored(listed.items.size());
  return true;
}

// A listing of the tenant failed. A tenant without an API host (or ID) is never asked, so its
// listings were never tried and the health hears nothing of them; any other failure is a
// refusal (403, or an answer that could not be decoded).
void listingRefused(const Inventory& inventory, TenantListing listing, const std::string& host,
                    const std::string& tenantID, const std::string& tenantName) {
  const bool asked = !host.empty() && !tenantID.empty();
  if (inventory.health && asked) inventory.health->listingRefused(listing, tenantID, tenantName);
}

// A firewall or endpoint listing of the tenant failed: the tenant leaves the map until the
// next tenant refresh.
void listingFailed(const Inventory& inventory, TenantListing listing, const std::string& host,
                   const std::string& tenantID, const std::string& tenantName) {
  inventory.tenants.erase(tenantID);
  listingRefused(inventory, listing, host, tenantID, tenantName);
}

void listingStored(const Inventory& inventory, TenantListing listing, const std::string& tenantID,
                   const std::string& tenantName) {
  if (inventory.health) {
    inventory.health->listingStored(listing, tenantID, tenantName, std::chrono::system_clock::now());
  }
}

void firewallTask(const Inventory& inventory, const Listings& listings, const std::string& host,
                  const std::string& tenantID, const std::string& tenantName) {
  auto listed = listings.firewalls(host, tenantID);
  if (!listed.error.empty())
    return listingFailed(inventory, TenantListing::firewalls, host, tenantID, tenantName);
  // Only the shown fields are kept, in a pool of their own; the records and the listing's
  // pool go before the firewalls are stored, so that a sweep never holds a tenant's old and
  // new records at once.
  std::shared_ptr<KeptFirewalls> kept = keepFirewalls(listed.items, tenantName);
  listed = {};
  for (StoredFirewall& firewall : kept->firewalls) {
    inventory.firewalls.store(firewall.ID.str(), FirewallsMap::Value(kept, &firewall));
  }
  listingStored(inventory, TenantListing::firewalls, tenantID, tenantName);
}

template <class Item>
using Readers = std::vector<std::unique_ptr<ListingReader<Item>>>;

void completeAll(auto& readers) {
  for (auto& reader : readers) reader->complete();
}

void endpointTask(const Inventory& inventory, const Listings& listings, const std::string& host,
                  const std::string& tenantID, const std::string& tenantName) {
  // Each page is counted, and read by the extra sets, as it comes, then let go: only the counts
  // and what the sets make of the list are kept, and only once the whole listing is in. The
  // posture's ages are those of the moment the listing began.
  const auto listedAt = std::chrono::system_clock::now();
  Readers<sophos::Endpoint> readers;
  for (ExtraSet* extra : inventory.extras) {
    if (auto reader = extra->readEndpoints({tenantID, tenantName}, listedAt))
      readers.push_back(std::move(reader));
  }
  EndpointCounts counts;
  const std::string error =
      listings.endpoints(host, tenantID, [&counts, &readers](std::span<const sophos::Endpoint> page) {
        for (const sophos::Endpoint& endpoint : page) counts.add(endpoint);
        for (auto& reader : readers) reader->page(page);
      });
  if (!error.empty()) return listingFailed(inventory, TenantListing::endpoints, host, tenantID, tenantName);
  inventory.endpoints.store(tenantName, TenantEndpoints(counts));
  completeAll(readers);
  listingStored(inventory, TenantListing::endpoints, tenantID, tenantName);
}

// The tenant's open alerts, handed page by page as they come to the extra sets that read them:
// only what they make of them is kept, and only once the whole listing is in. A failed listing
// keeps the tenant in the map, so that an account whose role may not read alerts still has its
// firewalls and endpoints watched; what the sets keep of it stays as it was.
void alertsTask(const Inventory& inventory, const Listings& listings, Readers<sophos::Alert>& readers,
                const std::string& host, const std::string& tenantID, const std::string& tenantName) {
  const std::string error = listings.alerts(host, tenantID, [&readers](std::span<const sophos::Alert> page) {
    for (auto& reader : readers) reader->page(page);
  });
  if (!error.empty()) return listingRefused(inventory, TenantListing::alerts, host, tenantID, tenantName);
  completeAll(readers);
  listingStored(inventory, TenantListing::alerts, tenantID, tenantName);
}

// After a sweep, until the next one: what the listings keep for reuse goes (the parsing
// buffers, and the idle connections, which by the next sweep would be too old to reuse), and
// the memory that answers, parsers and replaced lists left free is handed back to the system
// rather than kept until then.
void releaseIdleMemory(const Listings& listings) {
  if (listings.releaseIdle) listings.releaseIdle();
  returnFreeMemory();
}

// Sleeps until the time given; returns false, early, when a stop is requested.
bool sleepUntil(std::chrono::steady_clock::time_point wake, const std::stop_token& stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_until(wake);
    return true;
  }
  std::mutex lock;
  std::condition_variable_any woken;
  std::unique_lock guard(lock);
  woken.wait_until(guard, stop, wake, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void routineTenants(const Inventory& inventory, const Listings& listings, milliseconds period,
                    std::stop_token stop, milliseconds afterFailure) {
  // A fixed-rate ticker: each listing is due one period after the previous one was due. A
  // failed first listing does not end the refresher: the next tick tries again, as after
  // any later failure, so an exporter started during an outage fills up once it is over.
  // With a retry period, a failure is tried again that much later, and the rhythm goes on
  // from there.
  auto due = std::chrono::steady_clock::now();
  do {
    const bool stored = storeTenants(inventory, listings);
    if (!stored && afterFailure > milliseconds::zero()) {
      due = std::min(std::chrono::steady_clock::now() + afterFailure, due + period);
    } else {
      due += period;
    }
  } while (sleepUntil(due, stop));
}

void processFirewallsAndEndpoints(const Inventory& inventory, const Listings& listings, size_t concurrency) {
  const auto start = std::chrono::steady_clock::now();
  const Readiness::Sweep sweep =
      inventory.readiness ? inventory.readiness->sweepStarting() : Readiness::Sweep{};
  logging::Debug("Start processing Firewalls and Endpoints...");
  {
    // Up to `concurrency` tenants at once, each with its listings side by side. The range
    // moves on to the next tenant only when a worker is free for it, and holds no lock of
    // the map meanwhile, so the tenant refresher stores freely during a sweep.
    TenantWorkers workers(concurrency);
    inventory.tenants.range([&](const std::string& id, const TenantsMap::Value& tenant) {
      if (id != tenant->ID) return false;
      std::vector<std::function<void()>> parts;
      parts.emplace_back([&inventory, &listings, tenant] {
        firewallTask(inventory, listings, tenant->APIHost, tenant->ID, tenant->Name);
      });
      parts.emplace_back([&inventory, &listings, tenant] {
        endpointTask(inventory, listings, tenant->APIHost, tenant->ID, tenant->Name);
      });
      auto alertReaders = std::make_shared<Readers<sophos::Alert>>();
      for (ExtraSet* extra : inventory.extras) {
        if (auto reader = extra->readAlerts({tenant->ID, tenant->Name}))
          alertReaders->push_back(std::move(reader));
      }
      if (listings.alerts && !alertReaders->empty()) {
        parts.emplace_back([&inventory, &listings, tenant, alertReaders] {
          alertsTask(inventory, listings, *alertReaders, tenant->APIHost, tenant->ID, tenant->Name);
        });
      }
      workers.run(std::move(parts));
      return true;
    });
  }  // every tenant handled
  releaseIdleMemory(listings);
  const auto took = std::chrono::steady_clock::now() - start;
  if (inventory.health) inventory.health->sweepDone(std::chrono::system_clock::now(), took);
  if (inventory.readiness) inventory.readiness->sweepEnded(sweep);
  logging::Debugf("Routine firewalls and endpoints took %s", formatDuration(took));
}

void routineFirewallsAndEndpoints(const Inventory& inventory, const Listings& listings,
                                  const RefreshPeriods& periods, size_t concurrency, std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  if (!sleepUntil(clock::now() + periods.firstSweep, stop)) return;
  do {
    processFirewallsAndEndpoints(inventory, listings, concurrency);
  } while (sleepUntil(clock::now() + periods.betweenSweeps, stop));
}

std::string formatDuration(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  // Round half up to whole seconds; a steady clock never gives a negative duration.
  const long long total = duration_cast<seconds>(elapsed + milliseconds(500)).count();
  std::string out;
  const long long hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(secs) + "s";
  return out;
}

}  // namespace inventory
