// Failures that end the process: each runs in the driver program against the stand-in, and
// the test reads its exit status and output. No output may hold the client secret or a token.
#include <gtest/gtest.h>

#include "client_service_fixture.hpp"

namespace sophos::testing {
namespace {

class FatalTest : public ServiceTest {};

// The tenant t-1 exists with one firewall and one endpoint, so a listing fails here only through a
// case's fault or through a tenant ID that is not in this estate, such as t-unknown.
const std::string kFatalTenants = R"([{"id": "t-1", "name": "One", "host": "eu", "firewalls": [{"id": "f"}],
                                   "endpoints": [{"id": "e"}]}])";

// The fields are filled by position in fatalCases, so a new one belongs at the end, with a
// default, or the existing rows shift.
struct FatalCase {
  std::string name;
  std::string faults;
  std::vector<std::string> args;  // "{eu}" stands for the regional host's URL
  int exitCode;
  std::vector<std::string> lines;  // parts of the output, expected in this order
  // Kept as text because it is handed on to the driver, which leaves its configured limit alone
  // when the text is empty. TenantsTooSlow sets 1000 ms, shorter than the delay of its fault.
  std::string timeLimitMs = "";
};

// Not every failed listing is fatal: a 403 for a tenant and a page cut short come back as the
// listing's error with exit status 0, while a 204, though a success status, ends the process
// because a listing does not accept it.
std::vector<FatalCase> fatalCases() {
  // The two renewal cases with a 503 sit on either side of the limit of four attempts. Identity
  // call 1 is the first login. With nth 2 and count 4, calls 2 to 5 fail, the renewal is out of
  // attempts and the process ends; with count 3, calls 2 to 4 fail, call 5 succeeds and the driver
  // prints that it is still running.
  return {
      {"TokenRefused",
       R"([{"host": "identity", "status": 401, "body": "{\"errorCode\":\"oauth.invalid\",\"message\":\"no\"}"}])",
       {"login"},
       1,
       {"[ERRO] ", "Erreur pour la requete POST d'authentification, code : 401\n\n[FTAL] ",
        "{\"errorCode\":\"oauth.invalid\",\"message\":\"no\"}\n"}},
      {"TokenServerErrorEchoingSecrets",
       R"([{"host": "identity", "status": 500,
            "body": "{\"access_token\":\"tok-leak\",\"echo\":\"s3cret with spaces & more=\"}"}])",
       {"login"},
       1,
       {"code : 500\n\n", "[FTAL] ", "{\"access_token\":\"[redacted]\",\"echo\":\"[redacted]\"}"}},
      {"TokenBodyNotJson",
       R"([{"host": "identity", "status": 200, "body": "<html>"}])",
       {"login"},
       1,
       {"[FTAL] ", "Erreur pendant la désérialisation de l'authentification : "}},
      {"TokenConnectionDropped",
       R"([{"host": "identity", "action": "drop", "count": 5}])",
       {"login"},
       1,
       {"[FTAL] ", "requesting login token: Post \""}},
      {"TokenBodyCutShort",
       R"([{"host": "identity", "action": "cut", "status": 200, "body": "0123456789abcdef"}])",
       {"login"},
       1,
       {"[FTAL] ", "reading reponse body: "}},
      {"WhoamiRefused",
       R"([{"host": "global", "path": "/whoami/v1", "status": 503, "body": "busy"}])",
       {"login"},
       1,
       {"[ERRO] ", "Erreur pour la requete POST d'authentification, code : 503\n\n", "[FTAL] ", "busy\n"}},
      {"WhoamiNotJson",
       R"([{"host": "global", "path": "/whoami/v1", "status": 200, "body": "[1]"}])",
       {"login"},
       1,
       {"[FTAL] ", "Erreur pendant la désérialisation de l'authentification : "}},
      {"WhoamiConnectionDropped",
       R"([{"host": "global", "path": "/whoami/v1", "action": "drop", "count": 5}])",
       {"login"},
       1,
       {"[FTAL] ", "doing whoami request: Get \""}},
      {"LoginWorks", "[]", {"login"}, 0, {"partner=partner-42\n"}},
      {"TenantsServerError",
       R"([{"path": "/partner/v1/tenants", "status": 500, "body": "boom"}])",
       {"tenants"},
       1,
       {"[FTAL] ", "get_tenants: '500' is bad status code, result : boom\n"}},
      {"TenantsErrorEchoingTheToken",
       R"([{"path": "/partner/v1/tenants", "status": 401, "body": "{\"access_token\":\"tok-old\"}"}])",
       {"tenants"},
       1,
       {"[FTAL] ", "get_tenants: '401' is bad status code, result : {\"access_token\":\"[redacted]\"}\n"}},
      {"FirewallsNoContent",
       R"([{"path": "/firewall/v1/firewalls", "status": 204}])",
       {"firewalls", "{eu}", "t-1"},
       1,
       {"[FTAL] ", "get_firewalls: '204' is bad status code, result : \n"}},
      {"EndpointsUnauthorized",
       R"([{"path": "/endpoint/v1/endpoints", "status": 401, "body": "expired"}])",
       {"endpoints", "{eu}", "t-1"},
       1,
       {"[FTAL] ", "get_endpoints: '401' is bad status code, result : expired\n"}},
      {"EndpointsConnectionDropped",
       R"([{"path": "/endpoint/v1/endpoints", "action": "drop", "count": 5}])",
       {"endpoints", "{eu}", "t-1"},
       1,
       {"[FTAL] ", "get_endpoints: error making http request: Get \"", "\n\n"}},
      {"TenantsTooSlow",
       R"([{"path": "/partner/v1/tenants", "delay": 3}])",
       {"tenants"},
       1,
       {"[FTAL] ", "get_tenants: error making http request: ", "\n\n"},
       "1000"},
      {"TenantsRedirectLoop",
       R"([{"path": "/partner/v1/tenants", "action": "redirect_loop", "count": 50}])",
       {"tenants"},
       1,
       {"[FTAL] ", "get_tenants: error making http request: ", "stopped after 10 redirects\n\n"}},
      {"ForbiddenTenantLivesOn",
       "[]",
       {"firewalls", "{eu}", "t-unknown"},
       0,
       {"items=0 error=get_firewalls: API return forbidden (403) for 't-unknown'\n"}},
      {"CutFirewallPageLivesOn",
       R"([{"path": "/firewall/v1/firewalls", "action": "cut"}])",
       {"firewalls", "{eu}", "t-1"},
       0,
       {"items=0 error=Get \""}},
      {"RenewalFailureEndsTheProcess",
       R"([{"host": "identity", "nth": 2, "count": 4, "status": 503, "body": "down"}])",
       {"renew", "300", "3000"},
       1,
       {"code : 503\n\n", "[FTAL] ", "down\n"}},
      {"RenewalSuccessKeepsRunning", "[]", {"renew", "200", "700"}, 0, {"still running\n"}},
      {"RenewalBlipIsSentAgain",
       R"([{"host": "identity", "nth": 2, "count": 3, "status": 503, "body": "down"}])",
       {"renew", "300", "1000"},
       0,
       {"still running\n"}},
  };
}

TEST_F(FatalTest, ExitStatusAndOutput) {
  for (const FatalCase& c : fatalCases()) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside a helper returns from that helper only; the macro makes it stop this
    // test too, before a driver is run against a service that did not start.
    ASSERT_NO_FATAL_FAILURE(Start(Scenario(kFatalTenants, c.faults)));
    // A copy, since the table's rows are const and the placeholder has to be replaced.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "{eu}") a = api().hostURL("eu");
    }
    fakeapi::RunResult run = RunDriver(args, c.timeLimitMs);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // Where the next search begins: just past the last part found. This is what makes the order of
    // the parts count.
    size_t at = 0;
    for (const std::string& part : c.lines) {
      size_t found = run.output.find(part, at);
      // EXPECT and not ASSERT, so one missing part still lets the remaining parts and the secret
      // checks report.
      EXPECT_NE(found, std::string::npos) << "missing, or out of order: \"" << part << "\" in:\n"
                                          << run.output;
      // "[ERRO] " has 7 characters, so a match at 20 moves the start to 27. After a miss the start
      // stays put, and the next part is sought from the last match.
      if (found != std::string::npos) at = found + part.size();
    }
    // Finds the secret only in its plain form; the check for "s3cret" below also catches the
    // form-encoded one, where spaces become plus signs.
    EXPECT_EQ(run.output.find(kClientSecret), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("tok-"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace sophos::testing
