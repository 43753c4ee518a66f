// The client secret and the bearer tokens never reach the exporter's output: not at the
// debug level during a whole login and sweep, and not when a failing call's body echoes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "stand_in_exporter.hpp"

namespace faulttest {

using namespace exportertest;
namespace {

using testing::HasSubstr;

// The secret as the token request's form carries it.
const std::string kEncodedSecret = "s3cret+value%26%3D%2B%2F";

std::string secretsEstate(const std::string& faults) {
  return scenario(R"("hosts": ["region1"],
    "tenants": [
      {"id": "t-1", "name": "One", "host": "region1",
       "firewalls": [{"id": "fw-1", "name": "OneFw", "serialNumber": "S1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "endpoints": [{"id": "e-1", "type": "server", "health": {"overall": "good"}}]}
    ],
    "faults": )" + faults);
}

// Every bearer token the exporter sent, as the stand-in recorded it.
std::set<std::string> tokensSent(fakeapi::FakeApi& api) {
  std::set<std::string> tokens;
  for (const auto& r : api.requests()) {
    std::optional<std::string> authorization = r.header("Authorization");
    if (authorization && authorization->rfind("Bearer ", 0) == 0) tokens.insert(authorization->substr(7));
  }
  return tokens;
}

// Checks that neither output stream holds the secret (plain or form-encoded) or any of the
// tokens.
void expectNoSecrets(testsupport::Process& process, const std::set<std::string>& tokens) {
  for (const std::string& stream : {process.stdoutText(), process.stderrText()}) {
    EXPECT_THAT(stream, testing::Not(HasSubstr(kClientSecret))) << stream;
    EXPECT_THAT(stream, testing::Not(HasSubstr(kEncodedSecret))) << stream;
    EXPECT_THAT(stream, testing::Not(HasSubstr("s3cret"))) << stream;
    for (const std::string& token : tokens) EXPECT_THAT(stream, testing::Not(HasSubstr(token))) << stream;
  }
}

TEST(Secrets, StayOutOfTheDebugOutputOfLoginsAndSweeps) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(secretsEstate("[]"), "debug")) << exporter.error();
  exporter.waitForPage({"name=\"OneFw\"", "tenant=\"One\""});
  // Past the first renewal (3 s), so that two tokens have been issued and used.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       tokensSent(exporter.api()).size() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
  }
  std::set<std::string> tokens = tokensSent(exporter.api());
  ASSERT_GE(tokens.size(), 2u);
  // The secret did go out, in the token request's form.
  auto logins = exporter.api().requests("identity");
  ASSERT_FALSE(logins.empty());
  EXPECT_THAT(logins[0].body, HasSubstr("client_secret=" + kEncodedSecret));
  // The debug lines of the sweeps were written.
  EXPECT_THAT(exporter.process().stdoutText(), HasSubstr("Routine firewalls and endpoints took "));
  expectNoSecrets(exporter.process(), tokens);
}

struct EchoCase {
  std::string name;
  std::string faults;
  std::string fatal;  // the fatal line's text, after tag and time
  std::vector<std::string> errors = {};
  bool failsAtStart = false;  // the first login fails: the exporter never serves
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class SecretsEchoed : public testing::TestWithParam<EchoCase> {};

TEST_P(SecretsEchoed, AreRedactedFromTheFatalLine) {
  const EchoCase& c = GetParam();
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(secretsEstate(c.faults), "debug", !c.failsAtStart)) << exporter.error();
  auto status = exporter.process().waitForExit(30s);
  ASSERT_TRUE(status) << exporter.process().stdoutText();
  EXPECT_EQ(status->code, 1);
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(logTexts(out, "[FTAL]"), testing::ElementsAre(c.fatal)) << out;
  EXPECT_EQ(logTexts(out, "[ERRO]"), c.errors) << out;
  expectNoSecrets(exporter.process(), tokensSent(exporter.api()));
}

const std::string kRefused = "Erreur pour la requete POST d'authentification, code : ";

const EchoCase kEchoCases[] = {
    {"TokenRefusedEchoingTheCredentials",
     R"([{"host": "identity", "status": 401,
          "body": "{\"errorCode\":\"oauth.invalid_client_secret\",\"client_secret\":\"s3cret value&=+/\",\"sent\":\"{request_body}\"}"}])",
     "{\"errorCode\":\"oauth.invalid_client_secret\",\"client_secret\":\"[redacted]\",\"sent\":\"client_id="
     "fault-"
     "client&client_secret=[redacted]&grant_type=client_credentials&scope=token\"}",
     {kRefused + "401"},
     true},
    {"RenewalRefusedEchoingTheCredentials",
     R"([{"host": "identity", "nth": 2, "status": 400, "body": "unexpected {request_body}"}])",
     "unexpected client_id=fault-client&client_secret=[redacted]&grant_type=client_credentials&scope=token",
     {kRefused + "400"}},
    {"TokenServerErrorEchoingTheForm",
     R"([{"host": "identity", "status": 500, "body": "cannot handle {request_body}"}])",
     "cannot handle "
     "client_id=fault-client&client_secret=[redacted]&grant_type=client_credentials&scope=token",
     {kRefused + "500"},
     true},
    {"WhoamiRefusedEchoingTheToken",
     R"([{"host": "global", "path": "/whoami/v1", "status": 401, "body": "bad header: {authorization}"}])",
     "bad header: Bearer [redacted]",
     {kRefused + "401"},
     true},
    {"DataCallFailingEchoingTheToken",
     R"([{"host": "region1", "path": "/firewall/v1/firewalls", "status": 500,
          "body": "{\"seen\":\"{authorization}\"}"}])",
     "get_firewalls: '500' is bad status code, result : {\"seen\":\"Bearer [redacted]\"}"},
    // The call carried the first token; the answer comes after the renewal (3 s) replaced it.
    {"DataCallFailingEchoingATokenRenewedSince",
     R"([{"host": "region1", "path": "/endpoint/v1/endpoints", "delay": 3.9, "status": 401,
          "body": "unknown token {authorization}"}])",
     "get_endpoints: '401' is bad status code, result : unknown token Bearer [redacted]"},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, SecretsEchoed, testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace faulttest
