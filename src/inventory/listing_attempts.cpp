/*
 * Keeps, for each tenant of the last tenant listing, how its latest listings went, indexed by
 * TenantListing. tenantsListed() sets which tenants are known, stored() and failed() record
 * outcomes for those, and copy() hands both parts out together. One lock guards the shared state,
 * so a copy's tenants and attempts belong to the same tenant listing.
 */
#include "inventory/listing_attempts.hpp"

#include <utility>

#include "sophos/listing.hpp"
#include "text/utf8.hpp"

namespace inventory {
namespace {

// The page shows 200 characters of an error; a little more is kept, so that it can tell a cut.
constexpr std::size_t kKeptErrorCharacters = 201;

}  // namespace

void ListingAttempts::tenantsListed(const std::vector<sophos::Tenant>& tenants) {
  auto listed = std::make_shared<std::vector<Tenant>>();
  listed->reserve(tenants.size());
  std::unordered_map<std::string, TenantAttempts> kept;
  std::lock_guard guard(lock_);
  for (const sophos::Tenant& tenant : tenants) {
    listed->push_back({tenant.ID, tenant.Name, tenant.APIHost});
    auto before = attempts_.find(tenant.ID);
    // A tenant listed again keeps its attempts and a new one starts blank; those of a tenant no
    // longer listed go with the old map.
    kept.emplace(tenant.ID, before == attempts_.end() ? TenantAttempts{} : std::move(before->second));
  }
  // The list is replaced, never altered, so one handed out by copy() stays as it was.
  tenants_ = std::move(listed);
  attempts_ = std::move(kept);
}

// Call with lock_ held: the pointer leads into attempts_, which tenantsListed() replaces.
ListingAttempts::TenantAttempts* ListingAttempts::attemptsOf(const std::string& tenantID) {
  auto found = attempts_.find(tenantID);
  return found == attempts_.end() ? nullptr : &found->second;
}

void ListingAttempts::stored(TenantListing listing, const std::string& tenantID, Time at) {
  std::lock_guard guard(lock_);
  TenantAttempts* attempts = attemptsOf(tenantID);
  if (!attempts) return;
  Attempt& attempt = (*attempts)[static_cast<std::size_t>(listing)];
  attempt.ended = true;
  attempt.stored = true;
  attempt.lastSuccess = at;
}

void ListingAttempts::failed(TenantListing listing, const std::string& tenantID, Time at,
                             std::string_view error) {
  // The cut and the check of the error need no shared state, so they come before the lock.
  std::string kept(text::firstCharacters(error, kKeptErrorCharacters));
  const bool forbidden = sophos::IsForbidden(error);
  std::lock_guard guard(lock_);
  TenantAttempts* attempts = attemptsOf(tenantID);
  if (!attempts) return;
  Attempt& attempt = (*attempts)[static_cast<std::size_t>(listing)];
  attempt.ended = true;
  attempt.stored = false;
  attempt.lastFailure = at;
  attempt.error = std::move(kept);
  attempt.forbidden = forbidden;
}

ListingAttempts::Copy ListingAttempts::copy() const {
  std::lock_guard guard(lock_);
  return {tenants_, attempts_};
}

}  // namespace inventory
