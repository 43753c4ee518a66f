// Open alerts as the inventory keeps them: the counts made of a listing, what replaces and
// drops them, and the two families on the page.
#include "inventory/alerts.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inventory/alerts_collector.hpp"
#include "metrics/registry.hpp"
#include "support/kept_and_fresh.hpp"
#include "support/records.hpp"
#include "support/text_page.hpp"

namespace inventory {
namespace {

using testsupport::alert;
using testsupport::AlertFields;

constexpr std::int64_t kNoon = 1717243200;  // 2024-06-01T12:00:00Z

// Runs the records through one AlertTally and asks for its result once at the end, so every call
// starts from zero counts. The tenant name plays no part in the counting here: it is only handed
// to result().
TenantAlerts tally(const std::vector<AlertFields>& alerts, const std::string& tenantName = "Acme") {
  AlertTally counted;
  for (const AlertFields& fields : alerts) counted.add(alert(fields));
  return counted.result(tenantName);
}

// Both expected vectors are compared element by element, so the order of the result is pinned too:
// by category first and, within one category and product, by severity compared byte by byte. That
// is why " high " comes before "HIGH", then "critical", then "high".
TEST(AlertTally, CountsByCategoryProductAndSeverityAndKeepsTheOldestRaiseTimePerSeverity) {
  struct Case {
    const char* name;
    std::vector<AlertFields> alerts;
    std::vector<AlertCount> open;
    std::vector<OldestAlert> oldest;
  };
  // A record that names only a severity, such as {"HIGH"}, counts as malware on endpoint with no
  // raise time. The last number of a record is nanoseconds: of kNoon + 0.5 s, kNoon + 0.25 s and
  // kNoon + 60 s the earliest is kNoon + 0.25, which a double holds exactly, so plain equality
  // works.
  const std::vector<Case> cases = {
      {"no alert", {}, {}, {}},
      {"one alert",
       {{"high", "malware", "endpoint", kNoon}},
       {{"malware", "endpoint", "high", 1}},
       {{"high", static_cast<double>(kNoon)}}},
      {"same values counted together, the earliest raise time kept (fractions included)",
       {{"high", "malware", "endpoint", kNoon, 500000000},
        {"high", "malware", "endpoint", kNoon, 250000000},
        {"high", "malware", "endpoint", kNoon + 60}},
       {{"malware", "endpoint", "high", 3}},
       {{"high", kNoon + 0.25}}},
      {"missing and empty values are unknown, and so is the word itself",
       {{"", "", ""}, {"unknown", "unknown", "unknown"}, {"", "malware", "endpoint"}},
       {{"malware", "endpoint", "unknown", 1}, {"unknown", "unknown", "unknown", 2}},
       {}},
      {"odd severities are kept as they come",
       {{"HIGH"}, {"critical"}, {"high"}, {" high "}},
       {{"malware", "endpoint", " high ", 1},
        {"malware", "endpoint", "HIGH", 1},
        {"malware", "endpoint", "critical", 1},
        {"malware", "endpoint", "high", 1}},
       {}},
      {"alerts without a raise time are left out of the oldest, a severity with none has no oldest",
       {{"low", "policy", "server"}, {"low", "policy", "server", kNoon - 10}, {"medium", "policy", "server"}},
       {{"policy", "server", "low", 2}, {"policy", "server", "medium", 1}},
       {{"low", static_cast<double>(kNoon - 10)}}},
      {"the oldest is per severity across categories and products",
       {{"high", "malware", "endpoint", kNoon},
        {"high", "connectivity", "firewall", kNoon - 3600},
        {"medium", "", "firewall", kNoon - 7200}},
       {{"connectivity", "firewall", "high", 1},
        {"malware", "endpoint", "high", 1},
        {"unknown", "firewall", "medium", 1}},
       {{"high", static_cast<double>(kNoon - 3600)}, {"medium", static_cast<double>(kNoon - 7200)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TenantAlerts got = tally(c.alerts);
    EXPECT_EQ(got.tenantName, "Acme");
    EXPECT_EQ(got.open, c.open);
    EXPECT_EQ(got.oldest, c.oldest);
  }
}

// What the store holds is gated by the last tenantsListed(): counts for an ID outside that list
// are dropped, not put aside for later. The order of the calls below therefore matters.
TEST(OpenAlerts, KeptForListedTenantsOnlyAndReplacedWhole) {
  OpenAlerts alerts;
  alerts.store("t1", tally({{"high"}}));
  EXPECT_EQ(alerts.tenants().size(), 0u) << "no tenant listed yet";

  // Listing t1 now does not bring back the counts offered for it above; they have to be stored
  // again. t3 is left out on purpose, so its store below must leave the size at 2.
  alerts.tenantsListed({"t1", "t2"});
  alerts.store("t1", tally({{"high"}, {"high"}}));
  alerts.store("t2", tally({{"low"}}, "Beta"));
  alerts.store("t3", tally({{"low"}}, "Not listed"));
  EXPECT_EQ(alerts.tenants().size(), 2u);
  EXPECT_FALSE(alerts.tenants().load("t3"));

  // A complete listing replaces the counts whole: what it did not find goes.
  alerts.store("t1", tally({{"low", "policy", "server"}}));
  EXPECT_EQ(alerts.tenants().load("t1")->open, (std::vector<AlertCount>{{"policy", "server", "low", 1}}));
  // A tally of no alerts still keeps an entry for t2, with an empty list. That differs from a
  // tenant that is not held at all, for which load() gives nothing.
  alerts.store("t2", tally({}, "Beta"));
  EXPECT_TRUE(alerts.tenants().load("t2")->open.empty()) << "no open alert: no count";

  // The same counts again change nothing; new ones do.
  const std::uint64_t before = alerts.version();
  alerts.store("t1", tally({{"low", "policy", "server"}}));
  EXPECT_EQ(alerts.version(), before);
  // Only the name differs here, the counts do not. The version still has to move, because the name
  // is a label value on the page.
  alerts.store("t1", tally({{"low", "policy", "server"}}, "Acme renamed"));
  EXPECT_GT(alerts.version(), before);

  // A tenant that leaves the tenant list loses its counts and does not get them back.
  alerts.tenantsListed({"t2"});
  EXPECT_FALSE(alerts.tenants().load("t1"));
  // Acts as a sweep that still visits t1 after it has left the tenant list; its late result must
  // not revive the entry.
  alerts.store("t1", tally({{"high"}}));
  EXPECT_FALSE(alerts.tenants().load("t1"));
  EXPECT_TRUE(alerts.tenants().load("t2"));
}

// The page is compared as one string, so these headers must match to the last character. A family
// without samples shows no header either.
const std::string kOpenHeader =
    "# HELP sophos_alerts_open Open alerts of the tenant by category, product and severity, as of its last "
    "complete alert listing.\n"
    "# TYPE sophos_alerts_open gauge\n";
const std::string kOldestHeader =
    "# HELP sophos_alerts_oldest_raised_timestamp_seconds Unix time at which the oldest open alert of the "
    "tenant of that severity was raised.\n"
    "# TYPE sophos_alerts_oldest_raised_timestamp_seconds gauge\n";

// t-1 and t-2 share the name Acme and an alert of the same category, product and severity, so
// tenant_id alone keeps their label sets apart.
TEST(AlertsCollector, PageShowsEachTenantUnderItsIdSoThatTwoOfOneNameNeverClash) {
  // Declared before the registry, so it outlives the collector that reads it at each gathering.
  auto alerts = std::make_unique<OpenAlerts>();
  metrics::Registry registry;
  ASSERT_EQ(registry.Register(std::make_shared<AlertsCollector>(*alerts)), "");
  EXPECT_EQ(testsupport::textPage(registry.Gather()), "") << "no tenant: neither family";

  alerts->tenantsListed({"t-1", "t-2", "t-3"});
  // The earlier of the two high alerts gives kNoon + 0.125, shown as 1.717243200125e+09. The low
  // one has no raise time, so it is counted but adds no oldest sample.
  alerts->store("t-1", tally({{"high", "malware", "endpoint", kNoon, 125000000},
                              {"high", "malware", "endpoint", kNoon + 5},
                              {"low", "", "firewall"}}));
  alerts->store("t-2", tally({{"high", "malware", "endpoint", kNoon - 60}}));
  alerts->store("t-3", tally({}, "Quiet"));
  metrics::Gathering gathering = registry.Gather();
  EXPECT_TRUE(gathering.errors().empty());
  // Families come by name, "oldest" before "open". Samples sort by label values with category
  // first, so t-1's unknown line follows t-2's malware line. Quiet has no open alert and thus no
  // line.
  EXPECT_EQ(
      testsupport::textPage(gathering),
      kOldestHeader +
          "sophos_alerts_oldest_raised_timestamp_seconds{severity=\"high\",tenant=\"Acme\",tenant_id=\"t-1\"}"
          " "
          "1.717243200125e+09\n"
          "sophos_alerts_oldest_raised_timestamp_seconds{severity=\"high\",tenant=\"Acme\",tenant_id=\"t-2\"}"
          " "
          "1.71724314e+09\n" +
          kOpenHeader +
          "sophos_alerts_open{category=\"malware\",product=\"endpoint\",severity=\"high\",tenant=\"Acme\","
          "tenant_id=\"t-1\"} 2\n"
          "sophos_alerts_open{category=\"malware\",product=\"endpoint\",severity=\"high\",tenant=\"Acme\","
          "tenant_id=\"t-2\"} 1\n"
          "sophos_alerts_open{category=\"unknown\",product=\"firewall\",severity=\"low\",tenant=\"Acme\","
          "tenant_id=\"t-1\"} 1\n");
}

TEST(AlertsCollector, KeptPageIsTheFreshPageThroughStoresReplacementsAndDrops) {
  auto alerts = std::make_unique<OpenAlerts>();
  testsupport::KeptAndFreshPages pages;
  ASSERT_TRUE(pages.add(std::make_shared<AlertsCollector>(*alerts)));
  pages.serve();
  auto expectSame = [&](const char* step) { pages.expectSamePageInEveryFormat(step); };
  // Checked while still empty, so that each later step is a change to a page that has already been
  // taken once.
  expectSame("empty");
  alerts->tenantsListed({"a", "b"});
  alerts->store("a", tally({{"high", "malware", "endpoint", kNoon}}));
  expectSame("stored");
  alerts->store("b", tally({{"medium"}, {"low"}}, "Beta"));
  expectSame("second tenant");
  alerts->store("a", tally({{"low", "policy", "server", kNoon + 1}}));
  expectSame("replaced");
  // Only b remains listed, so a's samples must go while b's stay on the page.
  alerts->tenantsListed({"b"});
  expectSame("dropped");
  // The comparison above would also pass if both pages still showed tenant a, so its absence is
  // checked on its own.
  EXPECT_EQ(pages.scrapeKept("", false).page.find("tenant_id=\"a\""), std::string::npos);
}

}  // namespace
}  // namespace inventory
