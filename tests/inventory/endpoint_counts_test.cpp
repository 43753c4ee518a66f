/*
 * Checks how a list of endpoints becomes counts by kind and health. Each row of the table is
 * counted in three ways: through a stored TenantEndpoints, through countEndpoints over the whole
 * list, and by adding one endpoint at a time. All three must agree with the row.
 */
#include "inventory/endpoint_counts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/records.hpp"

namespace {

using testsupport::endpoint;

TEST(EndpointCounts, CountsByExactKindAndHealth) {
  // Kind has two outcomes and health four. A kind other than exactly "server" counts among the
  // others, and a health other than exactly "bad", "good" or "suspicious" counts as unknown, so
  // "BAD" and "" both end there.
  struct Case {
    const char* name;
    std::vector<sophos::Endpoint> endpoints;
    // A row names just the counts it expects above zero. The rest stay zero, so an endpoint put in
    // a wrong count fails the comparison too.
    inventory::EndpointCounts expected;
  } cases[] = {
      {"no endpoint", {}, {}},
      {"only the exact word server is a server",
       {endpoint("server", "good"), endpoint("computer", "good"), endpoint("Server", "good")},
       {.serversGood = 1, .othersGood = 2}},
      {"health is compared exactly",
       {endpoint("computer", "good"), endpoint("computer", "Good"), endpoint("computer", "")},
       {.othersGood = 1, .othersUnknown = 2}},
      {"every health of a server",
       {endpoint("server", "bad"), endpoint("server", "good"), endpoint("server", "suspicious"),
        endpoint("server", "unknown"), endpoint("server", "bad")},
       {.serversBad = 2, .serversGood = 1, .serversSuspicious = 1, .serversUnknown = 1}},
      {"every health of a workstation",
       {endpoint("computer", "bad"), endpoint("", "suspicious"), endpoint("mobile", "good"),
        endpoint("computer", "suspicious"), endpoint("computer", "BAD")},
       {.othersBad = 1, .othersGood = 1, .othersSuspicious = 2, .othersUnknown = 1}},
      {"blanks around a word make it another word",
       {endpoint(" server", " good"), endpoint("server ", "good ")},
       {.othersUnknown = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inventory::TenantEndpoints stored = inventory::TenantEndpoints::from(c.endpoints);
    EXPECT_EQ(stored.counts(), c.expected);
    EXPECT_EQ(inventory::countEndpoints(c.endpoints), c.expected);
    // Every endpoint counts once, and counting one at a time (as the pages of a listing come)
    // gives what counting the whole list does.
    EXPECT_EQ(stored.counts().total(), c.endpoints.size());
    inventory::EndpointCounts oneByOne;
    for (const sophos::Endpoint& each : c.endpoints) oneByOne.add(each);
    EXPECT_EQ(oneByOne, c.expected);
  }
}

}  // namespace
