// The paged listings against the stand-in: which pages are asked, which items come back,
// and what a failure part-way leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client_service_fixture.hpp"
#include "internal/listings.hpp"

namespace sophos::testing {
namespace {

class ListingTest : public ServiceTest {};

std::string items(const std::string& prefix, int count) {
  std::string out = "[";
  for (int i = 1; i <= count; ++i)
    out += (i > 1 ? ", " : "") + std::string(R"({"id": ")") + prefix + std::to_string(i) + "\"}";
  return out + "]";
}

std::string tenantOnEu(int firewalls, int endpoints) {
  return R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": )" + items("f", firewalls) +
         R"(, "endpoints": )" + items("e", endpoints) + "}]";
}

struct Outcome {
  std::vector<std::string> ids;
  std::string error;
};

template <class T>
Outcome outcome(const Listing<T>& listing) {
  Outcome out{{}, listing.error};
  for (const T& item : listing.items) out.ids.emplace_back(std::string_view(item.ID));
  return out;
}

enum class Call { Tenants, Firewalls, Endpoints };

struct Case {
  std::string name;
  std::string tenants, faults, extra;
  Call call;
  std::vector<std::string> paths;  // data requests sent, in order
  std::vector<std::string> ids;    // items returned, in order
  std::string error;               // a part of the error text, or empty for none
};

const std::string kTenantsPath = "/partner/v1/tenants?pageTotal=true&pageSize=100&page=";
const std::string kFirewallsPath = "/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=";
const std::string kEndpointsPath = "/endpoint/v1/endpoints?pageTotal=true&pageSize=100";

std::string page(const std::string& itemList, const std::string& pages) {
  return R"({"items": )" + itemList + R"(, "pages": )" + pages + "}";
}

std::vector<Case> cases() {
  const std::string twoTenants = R"([{"id": "t-1", "host": "eu"}, {"id": "t-2", "host": "us"}])";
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
           page(items("t", 2), R"({"total": 0})") + "}]",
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
           page(R"([{"id": "a"}])", R"({"total": 2})") +
           R"(}, {"path": "/partner/v1/tenants", "query": "page=2", "status": 200, "body": )" +
           page(R"([{"id": "b"}])", R"({"total": 3})") +
           R"(}, {"path": "/partner/v1/tenants", "query": "page=3", "status": 200, "body": )" +
           page(R"([{"id": "c"}])", R"({"total": 3})") + "}]",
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
       R"([{"path": "/endpoint/v1/endpoints", "nth": 2, "action": "cut"}])",
       R"(, "endpoint_page_size": 2)",
       Call::Endpoints,
       {kEndpointsPath, kEndpointsPath + "&pageFromKey=dC0xOjI"},
       {"e1", "e2"},
       "/endpoint/v1/"},
  };
}

TEST_F(ListingTest, PagesAskedAndItemsGathered) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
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
    }
    std::vector<std::string> paths;
    for (const auto& r : dataRequests()) paths.push_back(r.path);
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(got.ids, c.ids);
    if (c.error.empty()) {
      EXPECT_EQ(got.error, "");
    } else if (c.error == "?") {
      EXPECT_NE(got.error, "") << "a decoding failure must be reported";
    } else {
      EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
    }
  }
}

TEST_F(ListingTest, TenantRecordsCarryTheirApiHost) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(R"([{"id": "t-1", "name": "One", "host": "us"}])")));
  Listing<Tenant> tenants = GetTenants(session());
  ASSERT_EQ(tenants.error, "");
  ASSERT_EQ(tenants.items.size(), 1u);
  EXPECT_EQ(tenants.items[0].Name, "One");
  EXPECT_EQ(tenants.items[0].APIHost, api().hostURL("us"));
}

TEST_F(ListingTest, MissingHostOrTenantIsRefusedWithoutARequest) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(tenantOnEu(1, 1))));
  const std::string eu = api().hostURL("eu");
  const std::string refusal = "'BaseURL' or 'TenantID' can't be empty when getting Firewalls";
  const std::pair<std::string, std::string> inputs[] = {{"", "t-1"}, {eu, ""}, {"", ""}};
  for (const auto& [base, tenant] : inputs) {
    EXPECT_EQ(GetFirewalls(session(), base, tenant).error, refusal);
    EXPECT_EQ(GetEndpoints(session(), base, tenant).error, refusal);
  }
  EXPECT_TRUE(dataRequests().empty());
}

}  // namespace
}  // namespace sophos::testing
