/*
 * Splits the tenants among several exporters by a hash of their ID, so that each tenant has
 * exactly one owner without the exporters talking to each other.
 */
#include "inventory/shard.hpp"

#include <algorithm>
#include <utility>

namespace inventory {

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char byte : bytes) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed, and the hash
    // would differ between platforms.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Needs a total above 0. With a total of 3, a hash of 7 belongs to index 1.
bool Shard::owns(std::string_view tenantID) const { return fnv1a64(tenantID) % total == index; }

TenantsListing ownTenants(TenantsListing tenants, Shard shard) {
  if (shard.total <= 1) return tenants;
  return [tenants = std::move(tenants), shard] {
    sophos::Listing<sophos::Tenant> listing = tenants();
    std::erase_if(listing.items, [shard](const sophos::Tenant& tenant) { return !shard.owns(tenant.ID); });
    return listing;
  };
}

}  // namespace inventory
