// Data requests against the stand-in: URLs and headers as sent, 403, and bodies that do
// not arrive whole.
#include <gtest/gtest.h>

#include "client_service_fixture.hpp"
#include "internal/request.hpp"

namespace sophos::testing {
namespace {

class RequestTest : public ServiceTest {};

// Both tenants sit on host eu, so a 403 for t-gone and a success for t-eu can be had from the same
// host. t-eu lists exactly one firewall and one endpoint.
const std::string kTenants = R"([
  {"id": "t-eu", "name": "Europe", "host": "eu", "firewalls": [{"id": "f1"}], "endpoints": [{"id": "e1"}]},
  {"id": "t-gone", "name": "Gone", "host": "eu", "forbidden": true}])";

TEST_F(RequestTest, UrlsAndHeadersOfEachKind) {
  // Keys the stand-in did not hand out are answered by a fixed page.
  const std::string faults = R"([{"path": "/endpoint/v1/endpoints", "query": "pageFromKey=", "count": 100,
                                  "status": 200, "body": {"items": [], "pages": {}}}])";
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(kTenants, faults)));
  const std::string eu = api().hostURL("eu");
  struct Case {
    requestType kind;
    std::string base, tenant;
    PagePosition position;
    std::string host, path;
  };
  const Case cases[] = {
      {kGetTenants, "", "", int64_t{3}, "global", "/partner/v1/tenants?pageTotal=true&pageSize=100&page=3"},
      {kGetTenants, "", "", std::string("key"), "global",
       "/partner/v1/tenants?pageTotal=true&pageSize=100&page=1"},
      {kGetFirewalls, eu, "t-eu", int64_t{2}, "eu",
       "/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=2"},
      {kGetEndpoints, eu, "t-eu", int64_t{5}, "eu", "/endpoint/v1/endpoints?pageTotal=true&pageSize=100"},
      {kGetEndpoints, eu, "t-eu", std::string("abc"), "eu",
       "/endpoint/v1/endpoints?pageTotal=true&pageSize=100&pageFromKey=abc"},
      {kGetEndpoints, eu, "t-eu", std::string("a&b=c"), "eu",
       "/endpoint/v1/endpoints?pageTotal=true&pageSize=100&pageFromKey=a&b=c"},
      {kGetAlerts, eu, "t-eu", std::string(""), "eu", "/common/v1/alerts?pageTotal=true&pageSize=100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = dataRequests().size();
    Fetched fetched = request(session(), c.kind, c.base, c.tenant, c.position);
    EXPECT_EQ(fetched.error, "");
    EXPECT_FALSE(fetched.body.empty());
    auto sent = dataRequests();
    ASSERT_EQ(sent.size(), before + 1);
    const fakeapi::Recorded& r = sent.back();
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + session().login.LoginToken.Load());
    // A request names either the partner or the tenant, and the other header must be absent, not
    // merely blank.
    if (c.tenant.empty()) {
      EXPECT_EQ(r.header("X-Partner-ID"), kPartnerID);
      EXPECT_EQ(r.header("X-Tenant-ID"), std::nullopt);
    } else {
      EXPECT_EQ(r.header("X-Tenant-ID"), c.tenant);
      // The lookup above finds the header although its letters differ in case; this line pins the
      // spelling on the wire, which is the canonical form.
      EXPECT_EQ(r.headerNameAsSent("X-Tenant-ID"), "X-Tenant-Id");
      EXPECT_EQ(r.header("X-Partner-ID"), std::nullopt);
    }
  }
}

TEST_F(RequestTest, ForbiddenIsAnErrorValue) {
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(kTenants)));
  const std::string eu = api().hostURL("eu");
  Fetched fetched = request(session(), kGetFirewalls, eu, "t-gone", PagePosition{int64_t{1}});
  // The text is compared whole because IsForbidden recognises a refusal by this shape; a change of
  // wording here has to be made there too.
  EXPECT_EQ(fetched.error, "get_firewalls: API return forbidden (403) for 't-gone'");
  EXPECT_EQ(fetched.body, "");
  // The process lives on and the next request goes through.
  EXPECT_EQ(request(session(), kGetFirewalls, eu, "t-eu", PagePosition{int64_t{1}}).error, "");
}

TEST_F(RequestTest, ForbiddenPartnerRequestNamesAnEmptyTenant) {
  const std::string faults = R"([{"path": "/partner/v1/tenants", "status": 403, "body": "no"}])";
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(kTenants, faults)));
  EXPECT_EQ(request(session(), kGetTenants, "", "", PagePosition{int64_t{1}}).error,
            "get_tenants: API return forbidden (403) for ''");
}

// A body cut short is sent again, up to four attempts; cut on every one, it is an error value.
TEST_F(RequestTest, BodyCutShortAfterA200IsAnErrorValue) {
  for (const char* gzip : {"true", "false"}) {
    SCOPED_TRACE(gzip);
    // The four cuts use up all four attempts of the first call, so its error comes back to the
    // caller. The fault is then spent, and the call after it gets the ordinary listing.
    const std::string faults =
        R"([{"path": "/firewall/v1/firewalls", "count": 4, "action": "cut", "status": 200, "body": ")" +
        std::string(4000, 'x') + R"("}])";
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(kTenants, faults, std::string(R"(, "gzip": )") + gzip)));
    Fetched fetched =
        request(session(), kGetFirewalls, api().hostURL("eu"), "t-eu", PagePosition{int64_t{1}});
    EXPECT_NE(fetched.error, "");
    EXPECT_NE(fetched.error.find("/firewall/v1/firewalls"), std::string::npos) << fetched.error;
    // The connection was closed; the next request opens another and succeeds.
    EXPECT_EQ(request(session(), kGetFirewalls, api().hostURL("eu"), "t-eu", PagePosition{int64_t{1}}).error,
              "");
  }
}

TEST_F(RequestTest, CompressedAndLargeAnswersArriveWhole) {
  const std::string faults = R"([{"path": "/firewall/v1/firewalls", "action": "huge", "size": 12000000}])";
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(kTenants, faults)));
  Fetched fetched = request(session(), kGetFirewalls, api().hostURL("eu"), "t-eu", PagePosition{int64_t{1}});
  EXPECT_EQ(fetched.error, "");
  EXPECT_GT(fetched.body.size(), 12000000u);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: the body handed back is plain JSON that begins with the real listing, whatever encoding
  // it travelled in.
  EXPECT_EQ(fetched.body.rfind("{\"items\": [{\"id\": \"f1\"}]", 0), 0u) << fetched.body.substr(0, 80);
  EXPECT_EQ(dataRequests().back().header("Accept-Encoding"), "gzip");
}

}  // namespace
}  // namespace sophos::testing
