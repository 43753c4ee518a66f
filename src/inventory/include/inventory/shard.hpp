// Estates split across processes: each of TOTAL_SHARDS processes keeps the tenants whose ID
// hashes to its own SHARD, and every process reads the whole tenant listing to find them.
//
// A tenant's shard depends on nothing but its ID and the number of shards, so every process
// puts a tenant in the same shard, and exactly one shard: no two processes keep a tenant, and
// none is left out.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "sophos/listing.hpp"
#include "sophos/records.hpp"

namespace inventory {

// The 64-bit FNV-1a hash of the bytes.
uint64_t fnv1a64(std::string_view bytes);

struct Shard {
  unsigned total = 1;  // how many processes share the estate, at least 1
  unsigned index = 0;  // this process's shard, below `total`

  // Whether the tenant of this ID is this process's: its hash modulo `total` is `index`.
  bool owns(std::string_view tenantID) const;
};

using TenantsListing = std::function<sophos::Listing<sophos::Tenant>()>;

// The listing of `tenants` with only the shard's own tenants left, in listing order; a failed
// listing's error is kept. With one shard, `tenants` itself.
TenantsListing ownTenants(TenantsListing tenants, Shard shard);

}  // namespace inventory
