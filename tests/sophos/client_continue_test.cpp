// FailureMode::Continue: failures that outlast their attempts no longer end the process, except
// credentials refused at the very first login. Each case runs in the driver program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_service_fixture.hpp"

namespace sophos::testing {
namespace {

class ContinueTest : public ServiceTest {};

const std::string kContinueTenants =
    R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": [{"id": "f"}],
                               "endpoints": [{"id": "e"}]}])";

struct ContinueCase {
  std::string name;
  std::string faults;
  std::vector<std::string> args;  // "{eu}" stands for the regional host's URL
  int exitCode;
  std::vector<std::string> lines;  // parts of the output, expected in this order
};

TEST_F(ContinueTest, OnlyCredentialsRefusedAtTheFirstLoginEndTheProcess) {
  const ContinueCase cases[] = {
      {"ServerErrorFailsTheListingOnly",
       R"([{"path": "/firewall/v1/firewalls", "status": 502, "body": "bad gateway"}])",
       {"firewalls", "{eu}", "t-1"},
       0,
       {"[ERRO] ", "Tenant 't-1': get_firewalls: '502' is bad status code, result : bad gateway\n",
        "items=0 error=get_firewalls: '502' is bad status code, result : bad gateway\n"}},
      {"ConnectionsDroppedFailTheListingOnly",
       R"([{"path": "/endpoint/v1/endpoints", "action": "drop"}])",
       {"endpoints", "{eu}", "t-1"},
       0,
       {"[ERRO] ", "Tenant 't-1': get_endpoints: error making http request: Get \"",
        "items=0 error=get_endpoints: error making http request: Get \""}},
      {"AnotherStatusFailsTheListingOnly",
       R"([{"path": "/firewall/v1/firewalls", "status": 404, "body": "gone"}])",
       {"firewalls", "{eu}", "t-1"},
       0,
       {"[ERRO] ", "get_firewalls: '404' is bad status code", "items=0 error=get_firewalls: '404'"}},
      {"UnauthorizedAfterTheRenewal",
       R"([{"path": "/endpoint/v1/endpoints", "status": 401, "body": "no"}])",
       {"endpoints", "{eu}", "t-1"},
       0,
       {"[ERRO] ", "get_endpoints: '401' is bad status code, result : no\n", "items=0 error="}},
      {"TenantListingFailsWithoutATenantLine",
       R"([{"path": "/partner/v1/tenants", "status": 500, "body": "boom"}])",
       {"tenants"},
       0,
       {"items=0 error=get_tenants: '500' is bad status code, result : boom\n"}},
      {"FirstLoginOutlastingItsAttemptsIsTriedAgain",
       R"([{"host": "identity", "status": 503, "count": 4, "body": "busy"}])",
       {"renew", "60000", "1500"},
       0,
       {"[ERRO] ", "Login failed with code 503, keeping the current token and trying again in 0.300s: busy\n",
        "still running\nlogged in\n"}},
      {"FirstLoginUnreachableIsTriedAgain",
       R"([{"host": "global", "path": "/whoami/v1", "action": "drop", "count": 8}])",
       {"renew", "60000", "1500"},
       0,
       {"[ERRO] ",
        "Login failed, keeping the current token and trying again in 0.300s: doing whoami request: ",
        "[ERRO] ", "still running\nlogged in\n"}},
      {"CredentialsRefusedAtTheFirstLoginStayFatal",
       R"([{"host": "identity", "status": 401, "body": "invalid client"}])",
       {"renew", "60000", "1000"},
       1,
       {"[ERRO] ", "Erreur pour la requete POST d'authentification, code : 401\n\n", "[FTAL] ",
        "invalid client\n"}},
      {"CredentialsRefusedAtARenewalAreTriedAgain",
       R"([{"host": "identity", "nth": 2, "count": 2, "status": 401, "body": "invalid client"}])",
       {"renew", "300", "1500"},
       0,
       {"[ERRO] ", "Login failed with code 401, keeping the current token and trying again in 0.300s",
        "still running\nlogged in\n"}},
  };
  for (const ContinueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start(Scenario(kContinueTenants, c.faults)));
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "{eu}") a = api().hostURL("eu");
    }
    fakeapi::RunResult run =
        RunDriver(args, "", {{"DRIVER_ON_FAILURE", "continue"}, {"DRIVER_LOGIN_RETRY_MS", "300"}});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    size_t at = 0;
    for (const std::string& part : c.lines) {
      size_t found = run.output.find(part, at);
      EXPECT_NE(found, std::string::npos) << "missing, or out of order: \"" << part << "\" in:\n"
                                          << run.output;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_EQ(run.output.find("[FTAL] "), c.exitCode == 0 ? std::string::npos : run.output.find("[FTAL] "));
    EXPECT_EQ(run.output.find(kClientSecret), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("tok-"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace sophos::testing
