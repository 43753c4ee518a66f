// The set "unhealthy": listings read page by page into each tenant's entry, and its two
// families on the page, kept between changes.
#include "inventory/unhealthy_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inventory/unhealthy_collector.hpp"
#include "metrics/registry.hpp"
#include "support/kept_and_fresh.hpp"
#include "support/records.hpp"
#include "support/text_page.hpp"

namespace inventory {
namespace {

using Endpoints = std::vector<testsupport::EndpointHealthFields>;

// Hands the tenant's listing to the set in pages of two endpoints, as a listing would; a
// listing that fails is never completed.
void readListing(UnhealthySet& set, const std::string& id, const std::string& name, const Endpoints& fields,
                 bool completes = true) {
  // The list has to outlive the reader's use of it, since the pages are spans into it and not
  // copies.
  std::vector<sophos::Endpoint> list;
  for (const auto& f : fields) list.push_back(testsupport::endpoint(f));
  auto reader = set.readEndpoints({id, name}, {});
  // A fatal assertion returns from this helper only, not from the calling test; it is here so that
  // a null reader is not dereferenced.
  ASSERT_TRUE(reader);
  for (std::size_t first = 0; first < list.size(); first += 2) {
    // Five endpoints arrive as pages of 2, 2 and 1; the minimum keeps the last span within the
    // list. An empty listing hands over no page, yet is still completed below.
    reader->page(std::span(list).subspan(first, std::min<std::size_t>(2, list.size() - first)));
  }
  if (completes) reader->complete();
}

// Each call registers the set's collectors in a registry of its own, so a test can ask for the
// page again after a change. Errors of registering and gathering are checked on the way, so that
// samples lost to an error are not mistaken for samples rightly absent.
std::string pageOf(const UnhealthySet& set) {
  std::vector<std::shared_ptr<metrics::Collector>> collectors;
  FirewallsMap firewalls;
  EndpointsMap endpoints;
  set.collectors({firewalls, endpoints}, collectors);
  metrics::Registry registry;
  for (auto& collector : collectors) EXPECT_EQ(registry.Register(collector), "");
  const metrics::Gathering gathering = registry.Gather();
  EXPECT_EQ(gathering.errors(), std::vector<std::string>{});
  return testsupport::textPage(gathering);
}

const char* const kHelp =
    "# HELP sophos_endpoint_unhealthy_info An endpoint of the tenant whose overall health is not good (bad, "
    "suspicious; unknown for any other or none), with its threat and service health; at most "
    "UNHEALTHY_ENDPOINTS_PER_TENANT per tenant, bad ones first; always 1\n"
    "# TYPE sophos_endpoint_unhealthy_info gauge\n";
const char* const kUnlistedHelp =
    "# HELP sophos_endpoints_unhealthy_unlisted Unhealthy endpoints of the tenant left out of "
    "sophos_endpoint_unhealthy_info by UNHEALTHY_ENDPOINTS_PER_TENANT\n"
    "# TYPE sophos_endpoints_unhealthy_unlisted gauge\n";

// The tenants are listed before their endpoints are read, because the set keeps no entry for a
// tenant outside the list. Acme under t-1 has four unhealthy endpoints, "Good" being read as
// unknown; cap 2 keeps e-4 (bad) and e-2 (suspicious) and leaves 2. The page sorts samples by
// label values, so e-2 stands before e-4 although e-4 ranks first. Calm has no info sample but
// still a count of 0.
TEST(UnhealthySet, PageListsEachTenantUnderItsIdWithItsUnlistedCount) {
  UnhealthySet set(2);
  set.tenantsListed({"t-1", "t-2", "t-3"});
  // Two tenants named Acme, one with more unhealthy endpoints than the cap; Calm has none.
  readListing(set, "t-1", "Acme",
              {{"e-3", "pc-3", "unknown", "good", "good"},
               {"e-1", "pc-1", "good"},
               {"e-2", "pc-2", "suspicious", "bad", "", "server"},
               {"e-4", "pc-0", "bad", "bad", "bad"},
               {"e-5", "pc-5", "Good"}});
  readListing(set, "t-2", "Acme", {{"e-9", "pc-1", "bad", "good", "suspicious", "server"}});
  readListing(set, "t-3", "Calm", {{"e-7", "pc-7", "good"}});
  EXPECT_EQ(
      pageOf(set),
      std::string(kHelp) +
          "sophos_endpoint_unhealthy_info{endpoint_id=\"e-2\",health=\"suspicious\",hostname=\"pc-2\","
          "services=\"unknown\",tenant=\"Acme\",tenant_id=\"t-1\",threats=\"bad\",type=\"server\"} 1\n"
          "sophos_endpoint_unhealthy_info{endpoint_id=\"e-4\",health=\"bad\",hostname=\"pc-0\",services="
          "\"bad\",tenant=\"Acme\",tenant_id=\"t-1\",threats=\"bad\",type=\"workstation\"} 1\n"
          "sophos_endpoint_unhealthy_info{endpoint_id=\"e-9\",health=\"bad\",hostname=\"pc-1\",services="
          "\"suspicious\",tenant=\"Acme\",tenant_id=\"t-2\",threats=\"good\",type=\"server\"} 1\n" +
          kUnlistedHelp +
          "sophos_endpoints_unhealthy_unlisted{tenant=\"Acme\",tenant_id=\"t-1\"} 2\n"
          "sophos_endpoints_unhealthy_unlisted{tenant=\"Acme\",tenant_id=\"t-2\"} 0\n"
          "sophos_endpoints_unhealthy_unlisted{tenant=\"Calm\",tenant_id=\"t-3\"} 0\n");
}

TEST(UnhealthySet, EntriesFollowEachCompleteListingAndTheListedTenants) {
  UnhealthySet set(20);
  set.tenantsListed({"t-1", "t-2"});
  readListing(set, "t-1", "Acme", {{"e-1", "pc-1", "bad"}, {"e-2", "pc-2", "suspicious"}});
  readListing(set, "t-2", "Beta", {{"e-3", "pc-3", "bad"}});
  // e-1 turns good and e-2 leaves the listing: the entry is replaced whole.
  readListing(set, "t-1", "Acme", {{"e-1", "pc-1", "good"}, {"e-4", "pc-4", "unknown"}});
  // The entry is checked in the map itself, where its endpoints can be counted: exactly one left
  // shows that neither e-1 nor e-2 survived the second listing.
  const UnhealthyMap::Value acme = set.tenants().load("t-1");
  ASSERT_TRUE(acme);
  ASSERT_EQ(acme->endpoints.size(), 1u);
  EXPECT_EQ(acme->endpoints[0].endpointID, "e-4");
  // A listing that fails is never completed: what the tenant showed stays.
  const std::uint64_t version = set.tenants().version();
  // The page is handed over, but without complete() nothing may reach the map: neither the entry
  // nor the version moves.
  readListing(set, "t-1", "Acme", {{"e-5", "pc-5", "bad"}}, false);
  EXPECT_EQ(set.tenants().load("t-1")->endpoints[0].endpointID, "e-4");
  EXPECT_EQ(set.tenants().version(), version);
  // The same listing again is no change, so the page is kept.
  readListing(set, "t-1", "Acme", {{"e-4", "pc-4", "unknown"}, {"e-6", "pc-6", "good"}});
  // The listing did gain e-6, but a good endpoint leaves no trace in the entry. The new entry
  // equals the stored one, and the version must not move for it.
  EXPECT_EQ(set.tenants().version(), version);
  // A tenant that leaves the tenant list loses its samples, and its listing under way does not
  // bring them back.
  set.tenantsListed({"t-1"});
  // The reader is still handed out for the dropped tenant, as readListing asserts, and is
  // completed as usual; the result just must not be stored.
  readListing(set, "t-2", "Beta", {{"e-3", "pc-3", "bad"}});
  EXPECT_EQ(set.tenants().load("t-2"), nullptr);
  EXPECT_EQ(pageOf(set).find("t-2"), std::string::npos);
}

// Quotes, backslashes and line feeds would each break a sample line if written raw. They are put
// into the tenant ID, tenant name, endpoint ID and hostname, so that each label taken from the
// service is covered. A line feed must come out as a backslash and the letter n, keeping the
// sample on one line.
TEST(UnhealthySet, TextsFromTheServiceAreEscapedOnThePage) {
  UnhealthySet set(20);
  set.tenantsListed({"t\"1"});
  readListing(set, "t\"1", "Ac\\me\n", {{"e\"1", "pc \"a\"\\b\nc", "bad"}});
  const std::string page = pageOf(set);
  EXPECT_NE(page.find("{endpoint_id=\"e\\\"1\",health=\"bad\",hostname=\"pc \\\"a\\\"\\\\b\\nc\",services="
                      "\"unknown\",tenant=\"Ac\\\\me\\n\",tenant_id=\"t\\\"1\",threats=\"unknown\","
                      "type=\"workstation\"} 1\n"),
            std::string::npos)
      << page;
}

TEST(UnhealthyCollector, KeptPageIsTheFreshPageThroughStoresReplacementsAndDrops) {
  // Declared before the pages, so it is destroyed after them and the map outlives the collector
  // that was built on it. With cap 1, turning e-1 good changes both families of tenant a: the
  // listed endpoint becomes e-2 and the unlisted count falls from 1 to 0.
  auto set = std::make_unique<UnhealthySet>(1);
  testsupport::KeptAndFreshPages pages;
  ASSERT_TRUE(pages.add(std::make_shared<UnhealthyCollector>(set->tenants())));
  pages.serve();
  // Called after every single change, so that a kept page gone stale is caught at the step that
  // caused it, and the step's name tells which.
  auto expectSame = [&](const char* step) { pages.expectSamePageInEveryFormat(step); };
  expectSame("empty");
  set->tenantsListed({"a", "b"});
  readListing(*set, "a", "Acme", {{"e-1", "pc-1", "bad"}, {"e-2", "pc-2", "bad"}});
  expectSame("stored");
  readListing(*set, "b", "Beta", {{"e-3", "pc-3", "suspicious"}});
  expectSame("second tenant");
  readListing(*set, "a", "Acme", {{"e-1", "pc-1", "good"}, {"e-2", "pc-2", "bad"}});
  expectSame("one turned good");
  set->tenantsListed({"b"});
  expectSame("dropped");
  // Kept and fresh pages could agree while both still showed the dropped tenant, so its absence is
  // checked separately.
  EXPECT_EQ(pages.scrapeKept("", false).page.find("tenant_id=\"a\""), std::string::npos);
}

}  // namespace
}  // namespace inventory
