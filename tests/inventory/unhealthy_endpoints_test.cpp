// The unhealthy endpoints kept of a tenant's listing: which ones, in which order, under which
// label values, and how many the cap left out, whether the listing comes whole or page by page.
#include "inventory/unhealthy_endpoints.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/records.hpp"

namespace {

using HealthFields = testsupport::EndpointHealthFields;

// Order and duplicates of the field list carry over one to one, so a case fixes exactly the
// sequence that the code under test receives. Fields that a case leaves out keep the defaults of
// the field struct; the expected lines show such threats and services read as unknown and such a
// kind as workstation.
std::vector<sophos::Endpoint> endpointsOf(const std::vector<HealthFields>& fields) {
  std::vector<sophos::Endpoint> out;
  for (const HealthFields& f : fields) out.push_back(testsupport::endpoint(f));
  return out;
}

// Each listed endpoint as "health hostname id threats services type", in the order kept.
std::vector<std::string> keptLines(const inventory::UnhealthyEndpoints& kept) {
  std::vector<std::string> out;
  // The walk by index makes the kept order part of what is compared, not just the content. An
  // empty hostname leaves two spaces in a row, as in "bad  4 unknown unknown workstation", so a
  // missing text still shows in the line.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const inventory::UnhealthyEndpoint e = kept[i];
    out.push_back(std::string(inventory::statusLabel(e.health)) + " " + std::string(e.hostname) + " " +
                  std::string(e.endpointID) + " " + std::string(inventory::statusLabel(e.threats)) + " " +
                  std::string(inventory::statusLabel(e.services)) + " " +
                  std::string(inventory::typeLabel(e.server)));
  }
  return out;
}

// The sort key grows from case to case: health, then hostname, endpoint ID, threats and services.
// Each case that adds a level ties the levels before it, so a failure names the level that broke.
// In the last case nothing differs at all, and the two entries collapse into one.
TEST(UnhealthyEndpoints, ListsTheEndpointsThatAreNotGoodInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<HealthFields> listing;
    std::vector<std::string> expected;
  } cases[] = {
      {"no endpoint", {}, {}},
      {"only good ones", {{"1", "a", "good"}, {"2", "b", "good"}}, {}},
      {"bad before suspicious before unknown, whatever the listing's order",
       {{"1", "a", "unknown", "good", "good"},
        {"2", "a", "good"},
        {"3", "a", "suspicious", "good", "good"},
        {"4", "a", "bad", "good", "good"}},
       {"bad a 4 good good workstation", "suspicious a 3 good good workstation",
        "unknown a 1 good good workstation"}},
      {"then by hostname, byte by byte: empty first, capitals before small letters, UTF-8 last",
       {{"1", "b", "bad"},
        {"2", "\xC3\xA9t\xC3\xA9", "bad"},
        {"3", "B", "bad"},
        {"4", "", "bad"},
        {"5", "a", "bad"}},
       {"bad  4 unknown unknown workstation", "bad B 3 unknown unknown workstation",
        "bad a 5 unknown unknown workstation", "bad b 1 unknown unknown workstation",
        "bad \xC3\xA9t\xC3\xA9 2 unknown unknown workstation"}},
      {"a worse health wins over an earlier hostname",
       {{"1", "a", "suspicious"}, {"2", "z", "bad"}},
       {"bad z 2 unknown unknown workstation", "suspicious a 1 unknown unknown workstation"}},
      {"one hostname: by endpoint ID",
       {{"b2", "pc", "bad"}, {"a1", "pc", "bad"}, {"B3", "pc", "bad"}},
       {"bad pc B3 unknown unknown workstation", "bad pc a1 unknown unknown workstation",
        "bad pc b2 unknown unknown workstation"}},
      {"one ID given twice with other statuses: two series, by threats then services",
       {{"1", "pc", "bad", "good", "bad"},
        {"1", "pc", "bad", "bad", "good"},
        {"1", "pc", "bad", "bad", "bad"}},
       {"bad pc 1 bad bad workstation", "bad pc 1 bad good workstation", "bad pc 1 good bad workstation"}},
      {"the same endpoint given twice alike: one series",
       {{"1", "pc", "bad", "good", "good", "server"}, {"1", "pc", "bad", "good", "good", "server"}},
       {"bad pc 1 good good server"}},
  };
  for (const Case& c : cases) {
    // The cap of 20 is above the five endpoints of the largest case, so nothing may be cut here
    // and the unlisted count must stay 0. Entries merged as duplicates must not raise it either.
    const inventory::UnhealthyEndpoints kept = inventory::listUnhealthy(endpointsOf(c.listing), 20);
    EXPECT_EQ(keptLines(kept), c.expected) << c.what;
    EXPECT_EQ(kept.unlisted(), 0u) << c.what;
  }
}

TEST(UnhealthyEndpoints, LabelValuesOfOddAndMissingFields) {
  // One endpoint per case, so that order and cap play no part and a failure can only come from how
  // a single field is read. The first case shows that overall health alone decides the listing:
  // bad threats and bad services do not list an endpoint whose overall health is good.
  struct Case {
    HealthFields endpoint;
    std::string expected;  // empty: not listed
  } cases[] = {
      {{"1", "pc", "good", "bad", "bad", "server"}, ""},
      {{"1", "pc", "bad", "bad", "suspicious", "server"}, "bad pc 1 bad suspicious server"},
      {{"1", "pc", "suspicious", "good", "good", "server"}, "suspicious pc 1 good good server"},
      // Overall health as the counts read it: exact, anything else unknown, and listed.
      {{"1", "pc", "Good", "good", "good", "server"}, "unknown pc 1 good good server"},
      {{"1", "pc", "BAD", "good", "good", "server"}, "unknown pc 1 good good server"},
      {{"1", "pc", "", "good", "good", "server"}, "unknown pc 1 good good server"},
      {{"1", "pc", "good ", "good", "good", "server"}, "unknown pc 1 good good server"},
      // Threats and services: exact, anything else or none unknown.
      {{"1", "pc", "bad", "", "", "server"}, "bad pc 1 unknown unknown server"},
      {{"1", "pc", "bad", "Bad", "SUSPICIOUS", "server"}, "bad pc 1 unknown unknown server"},
      {{"1", "pc", "bad", "suspicious", "good", "server"}, "bad pc 1 suspicious good server"},
      // The kind as sophos_endpoints_status has it.
      {{"1", "pc", "bad", "good", "good", "Server"}, "bad pc 1 good good workstation"},
      {{"1", "pc", "bad", "good", "good", "computer"}, "bad pc 1 good good workstation"},
      {{"1", "pc", "bad", "good", "good", ""}, "bad pc 1 good good workstation"},
      // Hostname and ID as sent, empty when missing.
      {{"", "", "bad", "good", "good", "server"}, "bad   good good server"},
      {{"1", "PC \"01\"\\x", "bad", "good", "good", "server"}, "bad PC \"01\"\\x 1 good good server"},
  };
  for (const Case& c : cases) {
    // A cap of 1 is just enough for the single endpoint, and the count of 0 below also holds for
    // the good one: an endpoint that is not listed for being good is not counted as left out.
    const inventory::UnhealthyEndpoints kept = inventory::listUnhealthy(endpointsOf({c.endpoint}), 1);
    // An empty text in the case stands for no line at all, so it has to become an empty vector; a
    // vector holding one empty string would never equal the result for a good endpoint.
    const std::vector<std::string> expected =
        c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected};
    EXPECT_EQ(keptLines(kept), expected) << c.endpoint.overall << "/" << c.endpoint.threats << "/"
                                         << c.endpoint.services << "/" << c.endpoint.type;
    EXPECT_EQ(kept.unlisted(), 0u);
  }
}

TEST(UnhealthyEndpoints, TheCapKeepsTheFirstAndCountsTheOthers) {
  // Eight of the ten entries are unhealthy, in six label sets, because b2 and s2 come twice. The
  // copies of b2 are apart in the listing, as are those of s2, so merging only neighbouring
  // entries would not be enough.
  const std::vector<HealthFields> estate = {
      {"u1", "zeta", "unknown"},     {"g1", "alpha", "good"},    {"s1", "beta", "suspicious"},
      {"b1", "omega", "bad"},        {"b2", "delta", "bad"},     {"s2", "alpha", "suspicious"},
      {"b2", "delta", "bad"},        {"u2", "alpha", "unknown"}, {"g2", "beta", "good"},
      {"s2", "alpha", "suspicious"},
  };
  struct Case {
    std::size_t cap;
    std::vector<std::string> expected;
    // Counts entries, not label sets. With cap 1 the listed b2 covers two of the eight unhealthy
    // entries and leaves 6; cap 2 adds b1 and leaves 5; cap 3 adds s2 with both its copies and
    // leaves 3.
    std::uint64_t unlisted;
  } cases[] = {
      {1, {"bad delta b2 unknown unknown workstation"}, 6},
      {2, {"bad delta b2 unknown unknown workstation", "bad omega b1 unknown unknown workstation"}, 5},
      {3,
       {"bad delta b2 unknown unknown workstation", "bad omega b1 unknown unknown workstation",
        "suspicious alpha s2 unknown unknown workstation"},
       3},
      {5,
       {"bad delta b2 unknown unknown workstation", "bad omega b1 unknown unknown workstation",
        "suspicious alpha s2 unknown unknown workstation", "suspicious beta s1 unknown unknown workstation",
        "unknown alpha u2 unknown unknown workstation"},
       1},
      {6,
       {"bad delta b2 unknown unknown workstation", "bad omega b1 unknown unknown workstation",
        "suspicious alpha s2 unknown unknown workstation", "suspicious beta s1 unknown unknown workstation",
        "unknown alpha u2 unknown unknown workstation", "unknown zeta u1 unknown unknown workstation"},
       0},
      {1000,
       {"bad delta b2 unknown unknown workstation", "bad omega b1 unknown unknown workstation",
        "suspicious alpha s2 unknown unknown workstation", "suspicious beta s1 unknown unknown workstation",
        "unknown alpha u2 unknown unknown workstation", "unknown zeta u1 unknown unknown workstation"},
       0},
  };
  // The duplicates (b2 and s2, each given twice alike) are one series when listed; left out,
  // each entry counts, as it does in sophos_endpoints_status.
  for (const Case& c : cases) {
    const inventory::UnhealthyEndpoints kept = inventory::listUnhealthy(endpointsOf(estate), c.cap);
    EXPECT_EQ(keptLines(kept), c.expected) << "cap " << c.cap;
    EXPECT_EQ(kept.unlisted(), c.unlisted) << "cap " << c.cap;
  }
}

// A listing of many unhealthy endpoints in an order far from the kept one, with ties at every
// level and many endpoints given more than once alike (351 label sets of unhealthy ones), then
// the same entries again in reverse, so that every label set comes again after the copies kept
// were cut down to the cap.
std::vector<sophos::Endpoint> manyUnhealthy() {
  // "Bad" is not an exact match and reads as unknown, so it shares label sets with "unknown"
  // although the raw texts differ. "good" is in the mix so that entries to be skipped lie between
  // the others.
  const char* const healths[] = {"unknown", "good", "suspicious", "bad", "Bad"};
  std::vector<HealthFields> fields;
  std::uint32_t state = 12345;
  for (int i = 0; i < 600; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same listing on every run
    // and platform. The count of 351 that the test asserts depends on this sequence: changing the
    // seed, the constants or the number of rounds changes it.
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // value is split into fields. The divisors 17, 68, 340 and 680 are running products of the
    // field sizes, which makes each field its own digit of r. The first round gives r = 13884438:
    // id-11, host-3, suspicious, threats bad, server.
    const std::uint32_t r = state >> 8;
    fields.push_back({"id-" + std::to_string(r % 17), "host-" + std::to_string(r / 17 % 4),
                      healths[r / 68 % 5], r / 340 % 2 == 0 ? "bad" : "good", "good",
                      r / 680 % 2 == 0 ? "server" : "computer"});
  }
  // The reversed entries go into a vector of their own first, since insert must not be given
  // iterators into the vector it grows. The result has 1200 entries, and every label set occurs at
  // least twice.
  const std::vector<HealthFields> reversed(fields.rbegin(), fields.rend());
  fields.insert(fields.end(), reversed.begin(), reversed.end());
  return endpointsOf(fields);
}

// What the tally should keep, worked out the long way: every unhealthy entry's labels, sorted,
// those alike together; the first `cap` label sets are listed, every other entry unlisted.
std::pair<std::vector<std::string>, std::uint64_t> keptTheLongWay(
    const std::vector<sophos::Endpoint>& endpoints, std::size_t cap) {
  using inventory::readStatus;
  // The order of the key's fields is the expected sort order, so reordering them breaks the
  // comparison. Health comes first and relies on StatusReading ordering bad before suspicious
  // before unknown. Strings compare by unsigned bytes, which puts UTF-8 texts after ASCII ones.
  std::map<std::tuple<inventory::StatusReading, std::string, std::string, inventory::StatusReading,
                      inventory::StatusReading, bool>,
           std::uint64_t>
      entries;
  for (const sophos::Endpoint& e : endpoints) {
    // Only the exact text "good" is skipped, so "Bad" goes on and is counted under unknown.
    if (e.Health.Overall == "good") continue;
    // A new key starts at zero, so the value ends up as the number of entries with these labels,
    // which is needed once the label set falls beyond the cap.
    ++entries[{readStatus(e.Health.Overall), e.Hostname.str(), e.ID.str(),
               readStatus(e.Health.Threats.Status), readStatus(e.Health.Services.Status),
               e.Type == "server"}];
  }
  std::vector<std::string> listed;
  std::uint64_t unlisted = 0;
  for (const auto& [labels, times] : entries) {
    const auto& [health, hostname, id, threats, services, server] = labels;
    // Once the cap is reached the list stops growing, so this stays true for all later label sets,
    // and each adds its whole number of entries. Two label sets seen 2 and 4 times beyond the cap
    // give 6, not 2.
    if (listed.size() == cap) {
      unlisted += times;
      continue;
    }
    // The text must be built exactly as keptLines builds it, fields and spaces alike, because the
    // test compares the two results as strings.
    listed.push_back(std::string(inventory::statusLabel(health)) + " " + hostname + " " + id + " " +
                     std::string(inventory::statusLabel(threats)) + " " +
                     std::string(inventory::statusLabel(services)) + " " +
                     std::string(inventory::typeLabel(server)));
  }
  return {listed, unlisted};
}

// The tally may hold only part of what it has seen, so where the pages are cut could change the
// outcome. Each cap is therefore run with four page sizes against one expected result that knows
// nothing of pages.
TEST(UnhealthyEndpoints, ManyEntriesWholeOrPageByPage) {
  const std::vector<sophos::Endpoint> endpoints = manyUnhealthy();
  for (std::size_t cap : {1u, 2u, 7u, 20u, 1000u}) {
    const auto [listed, unlisted] = keptTheLongWay(endpoints, cap);
    // 351 label sets of unhealthy entries: the cap cuts all but the last.
    ASSERT_EQ(listed.size(), std::min<std::size_t>(cap, 351)) << "the listing is not what the test needs";
    // The sizes go from one endpoint per call to the whole listing in one call. Pages of 3 take
    // 400 calls and pages of 50 take 24.
    for (std::size_t page : {std::size_t{1}, std::size_t{3}, std::size_t{50}, endpoints.size()}) {
      // A new tally for each page size, since add accumulates and an earlier run would otherwise
      // count again.
      inventory::UnhealthyTally tally(cap);
      const std::span<const sophos::Endpoint> all(endpoints);
      for (std::size_t at = 0; at < all.size(); at += page) {
        // The length is clamped to what is left, because a subspan that reaches past the end is
        // undefined behaviour.
        tally.add(all.subspan(at, std::min(page, all.size() - at)));
      }
      const inventory::UnhealthyEndpoints kept = tally.result();
      EXPECT_EQ(keptLines(kept), listed) << "cap " << cap << ", pages of " << page;
      EXPECT_EQ(kept.unlisted(), unlisted) << "cap " << cap << ", pages of " << page;
    }
  }
}

TEST(UnhealthyEndpoints, KeepsCopiesOfTheTextsNotTheRecords) {
  inventory::UnhealthyEndpoints kept;
  {
    // The records die at the end of this block, before anything is read from the result. Had the
    // result kept views into them, the checks below would read freed memory.
    std::vector<sophos::Endpoint> endpoints = endpointsOf({{"id-1", "pc-1", "bad"}});
    kept = inventory::listUnhealthy(endpoints, 5);
  }
  const inventory::UnhealthyEndpoints copy = kept;
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].endpointID, "id-1");
  EXPECT_EQ(copy[0].hostname, "pc-1");
  EXPECT_EQ(copy, kept);
  // The texts are the same and only the health differs, so equality has to cover the statuses too.
  // A comparison of texts alone would take a changed health for no change.
  EXPECT_NE(copy, inventory::listUnhealthy(endpointsOf({{"id-1", "pc-1", "suspicious"}}), 5));
}

}  // namespace
