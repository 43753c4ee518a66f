/*
 * Keeps the outcome of the last attempt at each listing of each tenant, and the figures of the
 * completed sweeps. listingStored and listingRefused both end in record, which writes only for
 * tenants that listed_ knows, so a tenant must have come through tenantsListed first.
 */
#include "inventory/health.hpp"

#include <utility>

namespace inventory {
namespace {

// A tenant has one entry per listing, such as "firewalls/t1" and "alerts/t1".
std::string outcomeKey(TenantListing listing, const std::string& tenantID) {
  std::string key(listingName(listing));
  key += '/';
  key += tenantID;
  return key;
}

}  // namespace

std::string_view listingName(TenantListing listing) {
  switch (listing) {
    case TenantListing::firewalls:
      return "firewalls";
    case TenantListing::endpoints:
      return "endpoints";
    case TenantListing::alerts:
      break;
  }
  return "alerts";
}

void Health::tenantsListed(const std::vector<std::string>& tenantIDs) {
  // The tenant's ID is taken from the outcome, because the map's key starts with the listing's
  // name.
  listed_.listed(tenantIDs, outcomes_,
                 [](const std::string&, const ListingOutcome& outcome) -> const std::string& {
                   return outcome.tenantID;
                 });
}

void Health::listingStored(TenantListing listing, const std::string& tenantID, const std::string& tenantName,
                           std::chrono::system_clock::time_point at) {
  record(listing, tenantID, tenantName, unixSeconds(at));
}

void Health::listingRefused(TenantListing listing, const std::string& tenantID,
                            const std::string& tenantName) {
  record(listing, tenantID, tenantName, std::nullopt);
}

void Health::record(TenantListing listing, const std::string& tenantID, const std::string& tenantName,
                    std::optional<double> storedAt) {
  listed_.ifListed(tenantID, [&] {
    std::string key = outcomeKey(listing, tenantID);
    ListingOutcome outcome{tenantID, tenantName, listing, storedAt.has_value(), storedAt};
    if (!storedAt) {
      // A refusal keeps the earlier success time: stored at 1000 and then refused leaves stored
      // false and lastStored 1000.
      if (Outcomes::Value before = outcomes_.load(key)) outcome.lastStored = before->lastStored;
    }
    outcomes_.store(std::move(key), std::move(outcome));
  });
}

void Health::sweepDone(std::chrono::system_clock::time_point end, std::chrono::nanoseconds took) {
  {
    std::lock_guard guard(sweepsLock_);
    ++sweeps_.completed;
    sweeps_.lastEnd = unixSeconds(end);
    sweeps_.lastDuration = std::chrono::duration<double>(took).count();
  }
  // Raised after the figures are in place: raised before them, a reader could take the new version
  // with the old figures and keep those.
  sweepsVersion_.fetch_add(1, std::memory_order_acq_rel);
}

Health::Sweeps Health::sweeps() const {
  std::lock_guard guard(sweepsLock_);
  return sweeps_;
}

}  // namespace inventory
