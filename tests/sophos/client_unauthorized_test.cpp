// A 401 on a data call: the login is renewed at once, once for every call that met it, and the
// call is sent again with the new token.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_service_fixture.hpp"
#include "internal/listings.hpp"
#include "internal/login.hpp"
#include "internal/request.hpp"

namespace sophos::testing {
namespace {

class UnauthorizedTest : public ServiceTest {};

// Two firewalls, so that a listing of two items shows the repeated call returned the full answer.
const std::string kUnauthorizedTenant =
    R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": [{"id": "f1"}, {"id": "f2"}],
                              "endpoints": [{"id": "e1"}]}])";

TEST_F(UnauthorizedTest, ATokenRevokedEarlyIsRenewedAndTheCallSentAgain) {
  const std::string faults =
      R"([{"host": "eu", "path": "/firewall/v1/firewalls", "action": "expire", "count": 1}])";
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(kUnauthorizedTenant, faults)));
  // Read before the listing, because the renewal replaces the stored token and the old one is
  // needed to check the first request.
  const std::string first = session().login.LoginToken.Load();

  Listing<Firewall> listed = GetFirewalls(session(), api().hostURL("eu"), "t-1");

  EXPECT_EQ(listed.error, "");
  EXPECT_EQ(listed.items.size(), 2u);
  EXPECT_EQ(api().requests("identity").size(), 2u) << "one new login";
  std::vector<fakeapi::Recorded> sent = dataRequests("eu");
  // The login's own calls are left out here, so the two requests are the one answered with 401 and
  // its repeat.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + first);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + session().login.LoginToken.Load());
  EXPECT_NE(sent[1].header("Authorization"), sent[0].header("Authorization"));
  EXPECT_EQ(sent[1].path, sent[0].path);
}

TEST_F(UnauthorizedTest, CallsThatMeetTheSameExpiredTokenShareOneRenewal) {
  // The fifth firewall call revokes the token every call then carries: the calls in flight
  // meet 401 together.
  const std::string faults =
      R"([{"host": "eu", "path": "/firewall/v1/firewalls", "action": "expire", "nth": 5, "count": 1,
           "delay": 0.2}])";
  ASSERT_NO_FATAL_FAILURE(StartLoggedIn(Scenario(kUnauthorizedTenant, faults)));
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  // Eight threads with three rounds make 24 calls, so the fifth call, which revokes the token,
  // comes while others are still to be made. Failures are only counted in the threads and checked
  // after the join.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        if (!GetFirewalls(session(), api().hostURL("eu"), "t-1").error.empty()) ++failures;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(api().requests("identity").size(), 2u) << "the first login and one renewal";
  std::set<std::string> bearers;
  for (const auto& r : dataRequests("eu")) bearers.insert(r.header("Authorization").value_or(""));
  // One old and one new token. A request without the header would add an empty entry and make the
  // count three, as would a second renewal with another token.
  EXPECT_EQ(bearers.size(), 2u);
}

// The fault has no count, so the repeated call meets 401 too, and a second 401 is not answered
// with another renewal. As this ends the process, the call runs in the driver program and not in
// the test itself.
TEST_F(UnauthorizedTest, A401AfterTheRenewalEndsTheProcessAsBefore) {
  const std::string faults =
      R"([{"host": "eu", "path": "/endpoint/v1/endpoints", "status": 401, "body": "no"}])";
  // Start without a login, because the driver logs in by itself. A login here would add a third
  // request to the identity count below.
  ASSERT_NO_FATAL_FAILURE(Start(Scenario(kUnauthorizedTenant, faults)));
  fakeapi::RunResult run = RunDriver({"endpoints", api().hostURL("eu"), "t-1"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("[FTAL] "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("get_endpoints: '401' is bad status code, result : no\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(api().requests("identity").size(), 2u) << "the first login and the renewal";
  EXPECT_EQ(dataRequests("eu").size(), 2u) << "the call, then once more with the new token";
}

}  // namespace
}  // namespace sophos::testing
