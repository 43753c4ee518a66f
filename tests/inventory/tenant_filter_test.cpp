// Which tenants are watched: the wildcard of the name patterns, the filter of include and exclude
// patterns, the tenant listing it reduces with its count of tenants left out, and that count on
// the page.
#include "inventory/tenant_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/registry.hpp"
#include "support/log_capture.hpp"
#include "support/records.hpp"
#include "support/text_page.hpp"

namespace {

using inventory::TenantFilter;
using inventory::wildcardMatches;
using sophos::Listing;
using sophos::Tenant;
using testsupport::tenant;

TEST(Wildcard, MatchesTheWholeNameLetterCaseOfAsciiAside) {
  struct Case {
    std::string pattern, name;
    bool matches;
  } cases[] = {
      {"Test*", "Test lab", true},
      {"Test*", "test LAB", true},
      {"test*", "TESTING", true},
      {"Test*", "A Test", false},
      {"*Test", "A test", true},
      {"*lab*", "Test Lab 2", true},
      {"Acme", "Acme Ltd", false},
      {"Acme Ltd", "Acme Ltd", true},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "anything", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"?", "", false},
      {"*?", "", false},
      // `?` takes one whole UTF-8 character; a byte that starts none counts as one.
      {"Caf?", "Café", true},
      {"Caf??", "Café", false},
      {"?", "\xff", true},
      {"*?", "é", true},
      // Only ASCII letters ignore case: É and é are other bytes.
      {"CAFÉ", "café", false},
      {"café", "CAFé", true},
      // After a mismatch the last star takes more, however far back it was.
      {"*ab", "aab", true},
      {"a*ab", "aab", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"*x*", "yyy", false},
      // No other character is special, and there is no escape.
      {"[ab]", "[ab]", true},
      {"[ab]", "a", false},
      {"a\\*", "a\\bc", true},
      {"a.c", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatches(c.pattern, c.name), c.matches) << "'" << c.pattern << "' on '" << c.name << "'";
  }
}

// A pattern of many stars against a long name that almost matches: a matcher that tried every
// way of sharing the name among the stars would not end within the test's time limit.
TEST(Wildcard, AHostilePatternOnALongNameEndsAtOnce) {
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  std::string name(100000, 'a');
  EXPECT_FALSE(wildcardMatches(pattern, name));
  name += 'b';
  EXPECT_TRUE(wildcardMatches(pattern, name));
  EXPECT_FALSE(wildcardMatches("*?*?*?*?*?*?*?*?*?*c", std::string(100000, 'b')));
}

TEST(TenantFilter, WatchesTheIncludedTenantsThatNoExclusionMatches) {
  const std::vector<Tenant> tenants = {tenant("t-1", "Test lab"), tenant("t-2", "Acme"),
                                       tenant("t-3", "acme staging"), tenant("t-4", "Beta")};
  using Patterns = std::vector<std::string>;
  struct Case {
    std::string name;
    std::optional<Patterns> include;
    Patterns exclude;
    std::vector<std::string> watched;
  } cases[] = {
      {"no filter", std::nullopt, {}, {"t-1", "t-2", "t-3", "t-4"}},
      {"an ID", Patterns{"t-2"}, {}, {"t-2"}},
      {"an ID in other letters is no ID", Patterns{"T-2"}, {}, {}},
      {"a name in other letters", Patterns{"ACME"}, {}, {"t-2"}},
      {"a wildcard", Patterns{"acme*"}, {}, {"t-2", "t-3"}},
      {"IDs and names together", Patterns{"t-1", "t-4", "Beta"}, {}, {"t-1", "t-4"}},
      {"an exclusion alone", std::nullopt, {"Test*"}, {"t-2", "t-3", "t-4"}},
      {"an exclusion by ID", std::nullopt, {"t-3", "t-9"}, {"t-1", "t-2", "t-4"}},
      {"exclusion wins", Patterns{"acme*"}, {"t-3"}, {"t-2"}},
      {"everything excluded", Patterns{"*"}, {"*"}, {}},
  };
  for (const Case& c : cases) {
    const TenantFilter filter{c.include, c.exclude};
    EXPECT_EQ(filter.active(), c.include.has_value() || !c.exclude.empty()) << c.name;
    std::vector<std::string> watched;
    for (const Tenant& t : tenants) {
      if (filter.watches(t)) watched.push_back(t.ID);
    }
    EXPECT_EQ(watched, c.watched) << c.name;
  }
}

TEST(TenantFilter, TheListingKeepsTheWatchedTenantsAndCountsTheOthers) {
  int calls = 0;
  Listing<Tenant> answer{{tenant("t-1", "Test lab"), tenant("t-2", "Acme"), tenant("t-3", "Test two")}, ""};
  inventory::TenantsListing listing = [&] {
    ++calls;
    return answer;
  };
  inventory::ExcludedTenants excluded;
  const auto watched = inventory::watchedTenants(listing, TenantFilter{std::nullopt, {"test*"}}, excluded);
  EXPECT_EQ(excluded.count(), 0u);
  const std::uint64_t before = excluded.version();

  const Listing<Tenant> listed = watched();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(listed.error, "");
  ASSERT_EQ(listed.items.size(), 1u);
  EXPECT_EQ(listed.items[0].ID, "t-2");
  EXPECT_EQ(excluded.count(), 2u);
  EXPECT_GT(excluded.version(), before);

  // A failed listing passes its error on and leaves the count of the last successful one.
  answer = {{tenant("t-1", "Test lab")}, "get_tenants: API return forbidden (403)"};
  const std::uint64_t counted = excluded.version();
  EXPECT_EQ(watched().error, "get_tenants: API return forbidden (403)");
  EXPECT_EQ(excluded.count(), 2u);
  EXPECT_EQ(excluded.version(), counted);

  answer = {{tenant("t-2", "Acme")}, ""};
  EXPECT_EQ(watched().items.size(), 1u);
  EXPECT_EQ(excluded.count(), 0u);
}

TEST(TenantFilter, AnIncludeThatMatchesNoListedTenantIsAnErrorLine) {
  struct Case {
    std::string name;
    TenantFilter filter;
    std::vector<Tenant> listed;
    std::string error;  // empty: no error line
  } cases[] = {
      {"a typo",
       {std::vector<std::string>{"Acne*", "t-9"}, {}},
       {tenant("t-1", "Acme"), tenant("t-2", "Beta")},
       "TENANT_INCLUDE matches none of the 2 tenants listed: no tenant is watched"},
      {"one match",
       {std::vector<std::string>{"Acne*", "beta"}, {}},
       {tenant("t-1", "Acme"), tenant("t-2", "Beta")},
       ""},
      // Included, then excluded: the include matched, and the exclusion did what it says.
      {"included then excluded", {std::vector<std::string>{"Acme"}, {"t-1"}}, {tenant("t-1", "Acme")}, ""},
      {"nothing listed", {std::vector<std::string>{"Acme"}, {}}, {}, ""},
      {"an exclusion alone", {std::nullopt, {"*"}}, {tenant("t-1", "Acme")}, ""},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    inventory::ExcludedTenants excluded;
    const Listing<Tenant> answer{c.listed, ""};
    inventory::watchedTenants([&] { return answer; }, c.filter, excluded)();
    const std::string text = log.text();
    if (c.error.empty()) {
      EXPECT_EQ(text, "") << c.name;
    } else {
      EXPECT_EQ(testsupport::countOf(text, "[ERRO] "), 1u) << c.name << ": " << text;
      EXPECT_NE(text.find(" " + c.error + "\n"), std::string::npos) << c.name << ": " << text;
    }
  }
}

TEST(TenantFilter, WithoutPatternsTheListingIsLeftAsItIs) {
  int calls = 0;
  inventory::ExcludedTenants excluded;
  const auto listing = inventory::watchedTenants(
      [&] {
        ++calls;
        return Listing<Tenant>{{tenant("t-1", "Test lab")}, ""};
      },
      TenantFilter{}, excluded);
  EXPECT_EQ(listing().items.size(), 1u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(excluded.version(), 0u);
}

TEST(TenantFilter, TheCountIsAGaugeFromZeroThatFollowsEachListing) {
  inventory::ExcludedTenants excluded;
  auto collector = std::make_shared<inventory::ExcludedTenantsCollector>(excluded);
  metrics::Registry registry;
  ASSERT_EQ(registry.Register(collector), "");
  const std::string header =
      "# HELP estate_exporter_tenants_excluded Tenants of the last successful tenant listing that "
      "TENANT_INCLUDE and TENANT_EXCLUDE left out.\n"
      "# TYPE estate_exporter_tenants_excluded gauge\n";
  EXPECT_EQ(testsupport::textPage(registry.Gather()), header + "estate_exporter_tenants_excluded 0\n");
  const auto version = collector->ChangeVersion();
  excluded.listed(3);
  EXPECT_NE(collector->ChangeVersion(), version);
  EXPECT_EQ(testsupport::textPage(registry.Gather()), header + "estate_exporter_tenants_excluded 3\n");
}

}  // namespace
