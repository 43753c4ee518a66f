// FailureMode::Continue: failures that outlast their attempts no longer end the process, except
// credentials refused at the very first login. Each case runs in the driver program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_service_fixture.hpp"

namespace sophos::testing {
namespace {

class ContinueTest : public ServiceTest {};

// One firewall and one endpoint are there to be listed, so items=0 in an expected output comes
// from the failure and not from an empty estate.
const std::string kContinueTenants =
    R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": [{"id": "f"}],
                               "endpoints": [{"id": "e"}]}])";

TEST_F(ContinueTest, OnlyCredentialsRefusedAtTheFirstLoginEndTheProcess) {
  // Fault counts follow the four attempts that a call answered 503 or dropped gets. With count 4
  // on the identity host, the 503s use up the first login and the try 300 ms later succeeds; with
  // count 8 on whoami, two logins in a row fail, hence the second "[ERRO] ". In the last case nth
  // 2 lets the first login pass, so the 401 meets the renewal at 300 ms and is not fatal.
  const DriverCase cases[] = {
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
      {"AnApiHostThatMakesNoUrlFailsTheListingOnly",
       "[]",
       {"firewalls", "https://bad host", "t-1"},
       0,
       {"[ERRO] ", "Tenant 't-1': get_firewalls: could not create request: parse \"https://bad host/firewall",
        "items=0 error=get_firewalls: could not create request: "}},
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
  for (const DriverCase& c : cases) {
    // The wait of 300 ms is what the log lines above show as "0.300s", so the two must change
    // together. With a renewal period of 60000 ms and a run of 1500 ms, only this retry can bring
    // the login back.
    ExpectDriverRun(kContinueTenants, c,
                    {{"DRIVER_ON_FAILURE", "continue"}, {"DRIVER_LOGIN_RETRY_MS", "300"}});
  }
}

// What the status page shows of the login: who, when it last succeeded, since when and why it
// fails.
TEST_F(ContinueTest, LoginStatusTellsTheAccountAndWhyLoginsFail) {
  // The account and lastSuccess come from a login that worked and stay through later failures,
  // while failing and failure are cleared by the next success. A count of 100000 keeps the fault
  // up for the entire run; count 4 in RecoveredAfterFailures covers one login, and the next goes
  // through.
  const DriverCase cases[] = {
      {"LoggedIn",
       "[]",
       {"status", "60000", "200"},
       0,
       {"kind=partner id=" + kPartnerID + " lastSuccess=yes failing=no failure=\n"}},
      {"NeverLoggedIn",
       R"([{"host": "identity", "status": 503, "count": 100000, "body": "busy"}])",
       {"status", "60000", "1000"},
       0,
       {"kind= id= lastSuccess=no failing=yes failure=code 503: busy\n"}},
      {"FailingAfterALogin",
       R"([{"host": "identity", "nth": 2, "count": 100000, "status": 503, "body": "busy again"}])",
       {"status", "300", "1500"},
       0,
       {"kind=partner id=" + kPartnerID + " lastSuccess=yes failing=yes failure=code 503: busy again\n"}},
      {"RecoveredAfterFailures",
       R"([{"host": "global", "path": "/whoami/v1", "action": "drop", "count": 4}])",
       {"status", "60000", "1500"},
       0,
       {"kind=partner id=" + kPartnerID + " lastSuccess=yes failing=no failure=\n"}},
  };
  for (const DriverCase& c : cases) {
    // Login has to return even when the first login fails, or the driver would not reach its
    // status line in NeverLoggedIn.
    ExpectDriverRun(kContinueTenants, c,
                    {{"DRIVER_ON_FAILURE", "continue"}, {"DRIVER_LOGIN_RETRY_MS", "300"}});
  }
}

}  // namespace
}  // namespace sophos::testing
