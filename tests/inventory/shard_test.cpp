// Splitting the estate's tenants over processes: the hash, which shard owns a tenant, and the
// tenant listing reduced to one shard's tenants.
#include "inventory/shard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/records.hpp"

namespace {

TEST(Shard, Fnv1a64OfKnownTexts) {
  struct Case {
    std::string bytes;
    uint64_t hash;
  } cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
      // Bytes above 0x7f count as themselves, not as negative characters.
      {"\xff", 0xaf64724c8602eb6eULL},
  };
  for (const Case& c : cases) EXPECT_EQ(inventory::fnv1a64(c.bytes), c.hash) << c.bytes;
}

// Every tenant is owned by exactly one shard of any number of shards, and the shards share a
// large estate about evenly.
TEST(Shard, EveryTenantHasExactlyOneShard) {
  for (const unsigned total : {1u, 2u, 3u, 7u, 1024u}) {
    std::vector<unsigned> owned(total, 0);
    for (int i = 0; i < 4096; ++i) {
      const std::string id = "c0ffee00-0000-4000-8000-" + std::to_string(100000000000 + i);
      unsigned owners = 0;
      for (unsigned index = 0; index < total; ++index) {
        if (inventory::Shard{total, index}.owns(id)) {
          ++owners;
          ++owned[index];
        }
      }
      ASSERT_EQ(owners, 1u) << id << " of " << total;
    }
    if (total <= 7) {
      for (unsigned index = 0; index < total; ++index) {
        EXPECT_GT(owned[index], 4096 / total * 3 / 4) << index << " of " << total;
        EXPECT_LT(owned[index], 4096 / total * 5 / 4) << index << " of " << total;
      }
    }
  }
  // The owner is the hash modulo the number of shards.
  EXPECT_TRUE((inventory::Shard{7, static_cast<unsigned>(0xaf63dc4c8601ec8cULL % 7)}.owns("a")));
}

TEST(Shard, ListingKeepsTheShardsOwnTenantsInOrderAndTheError) {
  // The hash of "t-01" ... "t-09" modulo 3 is 1, 1, 2, 2, 0, 0, 1, 1, 2.
  std::vector<sophos::Tenant> all;
  for (int i = 1; i <= 9; ++i) all.push_back(testsupport::tenant("t-0" + std::to_string(i)));
  int calls = 0;
  const auto listing = [&] {
    ++calls;
    return sophos::Listing<sophos::Tenant>{all, calls == 2 ? "get_tenants: refused" : ""};
  };
  struct Case {
    inventory::Shard shard;
    std::vector<std::string> ids;
  } cases[] = {
      {{3, 0}, {"t-05", "t-06"}},
      {{3, 1}, {"t-01", "t-02", "t-07", "t-08"}},
      {{3, 2}, {"t-03", "t-04", "t-09"}},
      {{1, 0}, {"t-01", "t-02", "t-03", "t-04", "t-05", "t-06", "t-07", "t-08", "t-09"}},
  };
  for (const Case& c : cases) {
    calls = 0;
    const inventory::TenantsListing own = inventory::ownTenants(listing, c.shard);
    std::vector<std::string> ids;
    const sophos::Listing<sophos::Tenant> first = own();
    for (const sophos::Tenant& t : first.items) ids.push_back(t.ID);
    EXPECT_EQ(ids, c.ids) << c.shard.index << " of " << c.shard.total;
    EXPECT_EQ(first.error, "");
    // Each call lists again; a failed listing keeps its error.
    EXPECT_EQ(own().error, "get_tenants: refused");
    EXPECT_EQ(calls, 2);
  }
}

}  // namespace
