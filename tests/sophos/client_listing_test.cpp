// The paged listings against the stand-in: which pages are asked, which items come back,
// and what a failure part-way leaves.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_service_fixture.hpp"
#include "internal/listings.hpp"
#include "support/api_pages.hpp"

namespace sophos::testing {
namespace {

class ListingTest : public ServiceTest {};

// Builds a JSON array of objects with numbered IDs, counting from 1: items("f", 2) gives [{"id":
// "f1"}, {"id": "f2"}]. A count of 0 gives [], which is a valid empty list.
std::string items(const std::string& prefix, int count) {
  std::string out = "[";
  // The separator goes before each object but the first, so no trailing comma breaks the JSON.
  for (int i = 1; i <= count; ++i)
    out += (i > 1 ? ", " : "") + std::string(R"({"id": ")") + prefix + std::to_string(i) + "\"}";
  return out + "]";
}

// The text in more is placed inside the tenant object, after its last field, so it must begin with
// a comma, as in AlertsRefusedAlone.
std::string tenantOnEu(int firewalls, int endpoints, int alerts = 0, const std::string& more = "") {
  return R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": )" + items("f", firewalls) +
         R"(, "endpoints": )" + items("e", endpoints) + R"(, "alerts": )" + items("a", alerts) + more + "}]";
}

// One shape for the results of different item types, so that a single set of checks serves the
// four calls.
struct Outcome {
  std::vector<std::string> ids;
  std::string error;
};

// Keeps the order of the items, which the cases compare, and takes the error along with whatever
// items came before it.
template <class T>
Outcome outcome(const Listing<T>& listing) {
  Outcome out{{}, listing.error};
  // Each ID is copied into a string of its own, so the outcome can outlive the listing it was read
  // from.
  for (const T& item : listing.items) out.ids.emplace_back(std::string_view(item.ID));
  return out;
}

enum class Call { Tenants, Firewalls, Endpoints, Alerts };

// The rows are filled by position. An error of "?" has a meaning of its own: some error text must
// be there, whatever it says. It is used where a page cannot be decoded.
struct Case {
  std::string name;
  // These three make up the scenario. The extra text adds further settings to it, and like the
  // others in the table it begins with a comma, or is empty.
  std::string tenants, faults, extra;
  Call call;
  std::vector<std::string> paths;  // data requests sent, in order
  std::vector<std::string> ids;    // items returned, in order
  std::string error;               // a part of the error text, or empty for none
};

// Ends in "page=" so that a case appends the number; numbering starts at 1.
const std::string kTenantsPath = "/partner/v1/tenants?pageTotal=true&pageSize=100&page=";
const std::string kFirewallsPath = "/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=";
// Complete as it stands for the first request, which carries no key. Later requests append
// "&pageFromKey=" and the key.
const std::string kEndpointsPath = "/endpoint/v1/endpoints?pageTotal=true&pageSize=100";
const std::string kAlertsPath = "/common/v1/alerts?pageTotal=true&pageSize=100";

// Page counts follow from the sizes set in the scenario: five firewalls at 2 a page need pages 1,
// 2 and 3, holding 2, 2 and 1.
std::vector<Case> cases() {
  const std::string twoTenants = R"([{"id": "t-1", "host": "eu"}, {"id": "t-2", "host": "us"}])";
  // The total is read again from each page. In GrowingTotalIsFollowed page 1 says 2 and page 2
  // says 3, so page 3 is asked for as well; a loop that kept the first total would lose item c. A
  // total of 0, or no pages block, ends the listing after page 1 but keeps the items it brought.
  // In the endpoint case that is cut, a repeated path is a new attempt at the same page: one
  // request for the first page and four for the second make five.
  return {
      {"TwoTenantPages",
       twoTenants,
       "[]",
       R"(, "tenant_page_size": 1)",
       Call::Tenants,
       {kTenantsPath + "1", kTenantsPath + "2"},
       {"t-1", "t-2"},
       ""},
      {"TotalZeroEndsAfterTheFirstPage",
       "[]",
       R"([{"path": "/partner/v1/tenants", "status": 200, "body": )" +
           testsupport::listPage({R"({"id": "t1"})", R"({"id": "t2"})"}, R"({"total": 0})") + "}]",
       "",
       Call::Tenants,
       {kTenantsPath + "1"},
       {"t1", "t2"},
       ""},
      {"MissingPagesBlockEndsAfterTheFirstPage",
       "[]",
       R"([{"path": "/partner/v1/tenants", "status": 200, "body": {"items": [{"id": "a"}]}}])",
       "",
       Call::Tenants,
       {kTenantsPath + "1"},
       {"a"},
       ""},
      {"GrowingTotalIsFollowed",
       "[]",
       R"([{"path": "/partner/v1/tenants", "query": "page=1", "status": 200, "body": )" +
           testsupport::listPage({R"({"id": "a"})"}, R"({"total": 2})") +
           R"(}, {"path": "/partner/v1/tenants", "query": "page=2", "status": 200, "body": )" +
           testsupport::listPage({R"({"id": "b"})"}, R"({"total": 3})") +
           R"(}, {"path": "/partner/v1/tenants", "query": "page=3", "status": 200, "body": )" +
           testsupport::listPage({R"({"id": "c"})"}, R"({"total": 3})") + "}]",
       "",
       Call::Tenants,
       {kTenantsPath + "1", kTenantsPath + "2", kTenantsPath + "3"},
       {"a", "b", "c"},
       ""},
      {"BrokenSecondTenantPageKeepsTheFirst",
       twoTenants,
       R"([{"path": "/partner/v1/tenants", "nth": 2, "status": 200, "body": "{not json"}])",
       R"(, "tenant_page_size": 1)",
       Call::Tenants,
       {kTenantsPath + "1", kTenantsPath + "2"},
       {"t-1"},
       "?"},
      {"FirewallPagesInOrder",
       tenantOnEu(5, 0),
       "[]",
       R"(, "firewall_page_size": 2)",
       Call::Firewalls,
       {kFirewallsPath + "1", kFirewallsPath + "2", kFirewallsPath + "3"},
       {"f1", "f2", "f3", "f4", "f5"},
       ""},
      {"ForbiddenSecondFirewallPage",
       tenantOnEu(4, 0),
       R"([{"path": "/firewall/v1/firewalls", "nth": 2, "status": 403, "body": "{}"}])",
       R"(, "firewall_page_size": 2)",
       Call::Firewalls,
       {kFirewallsPath + "1", kFirewallsPath + "2"},
       {"f1", "f2"},
       "get_firewalls: API return forbidden (403) for 't-1'"},
      {"EndpointKeyChain",
       tenantOnEu(0, 5),
       "[]",
       R"(, "endpoint_page_size": 2)",
       Call::Endpoints,
       {kEndpointsPath, kEndpointsPath + "&pageFromKey=dC0xOjI", kEndpointsPath + "&pageFromKey=dC0xOjQ"},
       {"e1", "e2", "e3", "e4", "e5"},
       ""},
      {"EmptyNextKeyEndsAfterOneRequest",
       tenantOnEu(0, 3),
       "[]",
       "",
       Call::Endpoints,
       {kEndpointsPath},
       {"e1", "e2", "e3"},
       ""},
      {"BrokenSecondEndpointPageKeepsTheFirst",
       tenantOnEu(0, 4),
       R"([{"path": "/endpoint/v1/endpoints", "nth": 2, "status": 200, "body": "not json"}])",
       R"(, "endpoint_page_size": 2)",
       Call::Endpoints,
       {kEndpointsPath, kEndpointsPath + "&pageFromKey=dC0xOjI"},
       {"e1", "e2"},
       "?"},
      {"BrokenFirstEndpointPage",
       tenantOnEu(0, 4),
       R"([{"path": "/endpoint/v1/endpoints", "status": 200, "body": "[]"}])",
       "",
       Call::Endpoints,
       {kEndpointsPath},
       {},
       "?"},
      {"CutSecondEndpointPageKeepsTheFirst",
       tenantOnEu(0, 4),
       // Cut on each of its four attempts.
       R"([{"path": "/endpoint/v1/endpoints", "nth": 2, "count": 4, "action": "cut"}])",
       R"(, "endpoint_page_size": 2)",
       Call::Endpoints,
       {kEndpointsPath, kEndpointsPath + "&pageFromKey=dC0xOjI", kEndpointsPath + "&pageFromKey=dC0xOjI",
        kEndpointsPath + "&pageFromKey=dC0xOjI", kEndpointsPath + "&pageFromKey=dC0xOjI"},
       {"e1", "e2"},
       "/endpoint/v1/"},
      // The alerts listing hands over each page as it comes, so the pages before a failure
      // have been seen; the inventory drops their counts with the listing.
      {"AlertKeyChain",
       tenantOnEu(0, 0, 5),
       "[]",
       R"(, "alert_page_size": 2)",
       Call::Alerts,
       {kAlertsPath, kAlertsPath + "&pageFromKey=dC0xOjI", kAlertsPath + "&pageFromKey=dC0xOjQ"},
       {"a1", "a2", "a3", "a4", "a5"},
       ""},
      {"NoAlerts", tenantOnEu(0, 0, 0), "[]", "", Call::Alerts, {kAlertsPath}, {}, ""},
      {"AlertsRefusedAlone",
       tenantOnEu(1, 1, 3, R"(, "alerts_forbidden": true)"),
       "[]",
       "",
       Call::Alerts,
       {kAlertsPath},
       {},
       "get_alerts: API return forbidden (403) for 't-1'"},
      {"BrokenSecondAlertPage",
       tenantOnEu(0, 0, 4),
       R"([{"path": "/common/v1/alerts", "nth": 2, "status": 200, "body": {"items": [{"severity": 3}]}}])",
       R"(, "alert_page_size": 2)",
       Call::Alerts,
       {kAlertsPath, kAlertsPath + "&pageFromKey=dC0xOjI"},
       {"a1", "a2"},
       "items[0].severity: expected a text, found a number"},
  };
}

TEST_F(ListingTest, PagesAskedAndItemsGathered) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Each case logs in against its own scenario, so faults that count requests begin afresh and
    // do not carry over from the row before.
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(c.tenants, c.faults, c.extra)));
    const std::string eu = api().hostURL("eu");
    Outcome got;
    switch (c.call) {
      case Call::Tenants:
        got = outcome(GetTenants(session()));
        break;
      case Call::Firewalls:
        got = outcome(GetFirewalls(session(), eu, "t-1"));
        break;
      case Call::Endpoints:
        got = outcome(GetEndpoints(session(), eu, "t-1"));
        break;
      case Call::Alerts:
        // This call returns only the error and hands the items to the visitor, so the IDs are
        // gathered here and not by outcome. Pages visited before a failure have already added
        // theirs.
        got.error = GetAlerts(session(), eu, "t-1", [&got](std::span<const Alert> page) {
          for (const Alert& alert : page) got.ids.emplace_back(std::string_view(alert.ID));
        });
        break;
    }
    // Login calls are not among the data requests, so the list holds only what the listing itself
    // sent, retries included.
    std::vector<std::string> paths;
    for (const auto& r : dataRequests()) paths.push_back(r.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(got.ids, c.ids);
    // An empty expectation must mean no error at all. Searching for the empty text would succeed
    // on any error and hide it.
    if (c.error.empty()) {
      EXPECT_EQ(got.error, "");
    } else if (c.error == "?") {
      EXPECT_NE(got.error, "") << "a decoding failure must be reported";
    } else {
      EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
    }
  }
}

// The endpoint listing handed over page by page asks for the same pages and hands over the
// same endpoints as the whole listing gathers, those before a failed page included.
TEST_F(ListingTest, EndpointPagesAreTheWholeListingsPagesHandedOverAsTheyCome) {
  // Uses only the endpoint rows, so a row added to the table for endpoints is checked against both
  // forms of the listing.
  for (const Case& c : cases()) {
    if (c.call != Call::Endpoints) continue;
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(c.tenants, c.faults, c.extra)));
    Outcome got;
    got.error = GetEndpoints(session(), api().hostURL("eu"), "t-1", [&got](std::span<const Endpoint> page) {
      for (const Endpoint& endpoint : page) got.ids.emplace_back(std::string_view(endpoint.ID));
    });
    std::vector<std::string> paths;
    for (const auto& r : dataRequests()) paths.push_back(r.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(got.ids, c.ids);
    // Compares only whether there was an error, as the rows may hold "?" or a mere part of the
    // text; the wording is checked in the test above.
    EXPECT_EQ(got.error.empty(), c.error.empty()) << got.error;
  }
}

// Each alert page is handed over whole, in order, its texts (raise times included) alive
// while the visitor runs.
TEST_F(ListingTest, AlertPagesAreHandedOverOneAtATimeInOrder) {
  // Written out by hand because items() gives objects with an ID only, and this test needs a raise
  // time as well.
  std::string alerts = "[";
  for (int i = 1; i <= 5; ++i) {
    // The loop number is the last digit of the seconds, so alert 1 is raised at 07:15:41 and alert
    // 5 at 07:15:45. Distinct times let the order of the alerts be read from them.
    alerts += (i > 1 ? ", " : "") + std::string(R"({"id": "a)") + std::to_string(i) +
              R"(", "severity": "high", "raisedAt": "2024-06-01T07:15:4)" + std::to_string(i) + R"(Z"})";
  }
  alerts += "]";
  ASSERT_NO_FATAL_FAILURE(
      StartLoggedIn(Scenario(R"([{"id": "t-1", "name": "One", "host": "eu", "alerts": )" + alerts + "}]",
                             "[]", R"(, "alert_page_size": 2)")));
  // One entry for each call of the visitor, so the sizes also tell how many pages were handed
  // over.
  std::vector<size_t> pageSizes;
  std::vector<std::string> raised;
  const std::string error =
      GetAlerts(session(), api().hostURL("eu"), "t-1", [&](std::span<const Alert> page) {
        pageSizes.push_back(page.size());
        // Stored as strings of its own, since the page's texts are only counted on while the
        // visitor runs.
        for (const Alert& alert : page) raised.push_back(alert.RaisedAt.Text.str());
      });
  EXPECT_EQ(error, "");
  // Five alerts at 2 a page. A single entry of 5 would mean that the pages were gathered first and
  // handed over together.
  EXPECT_EQ(pageSizes, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(raised,
            (std::vector<std::string>{"2024-06-01T07:15:41Z", "2024-06-01T07:15:42Z", "2024-06-01T07:15:43Z",
                                      "2024-06-01T07:15:44Z", "2024-06-01T07:15:45Z"}));
  // The tenant travels in a header and not in the path, so the comparison of paths in the other
  // tests would not notice if it were missing on a later page.
  for (const auto& r : dataRequests()) EXPECT_EQ(r.header("X-Tenant-ID"), "t-1") << r.path;
}

// The scenario names the host as "us", and the record must come back with the full URL that the
// other listings take as their base.
TEST_F(ListingTest, TenantRecordsCarryTheirApiHost) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(R"([{"id": "t-1", "name": "One", "host": "us"}])")));
  Listing<Tenant> tenants = GetTenants(session());
  ASSERT_EQ(tenants.error, "");
  // Stops the test here if the list is empty, as reading items[0] below would then be undefined.
  ASSERT_EQ(tenants.items.size(), 1u);
  EXPECT_EQ(tenants.items[0].Name, "One");
  EXPECT_EQ(tenants.items[0].APIHost, api().hostURL("us"));
}

// The scenario does hold a firewall and an endpoint, so a call that slipped past the check would
// reach the service and show up among the data requests.
TEST_F(ListingTest, MissingHostOrTenantIsRefusedWithoutARequest) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(tenantOnEu(1, 1))));
  const std::string eu = api().hostURL("eu");
  // Firewalls and both forms of the endpoint listing answer with this same text; the alerts
  // listing has its own.
  const std::string refusal = "'BaseURL' or 'TenantID' can't be empty when getting Firewalls";
  // Either argument missing is enough for a refusal, so each is left out alone and then both
  // together.
  const std::pair<std::string, std::string> inputs[] = {{"", "t-1"}, {eu, ""}, {"", ""}};
  for (const auto& [base, tenant] : inputs) {
    EXPECT_EQ(GetFirewalls(session(), base, tenant).error, refusal);
    EXPECT_EQ(GetEndpoints(session(), base, tenant).error, refusal);
    // Shared by the two visiting calls below; neither may run its visitor, not even with an empty
    // page.
    bool visited = false;
    EXPECT_EQ(
        GetEndpoints(session(), base, tenant, [&visited](std::span<const Endpoint>) { visited = true; }),
        refusal);
    EXPECT_EQ(GetAlerts(session(), base, tenant, [&visited](std::span<const Alert>) { visited = true; }),
              "'BaseURL' or 'TenantID' can't be empty when getting Alerts");
    EXPECT_FALSE(visited);
  }
  // Checked once at the end, for the calls of the three inputs together.
  EXPECT_TRUE(dataRequests().empty());
}

}  // namespace
}  // namespace sophos::testing
