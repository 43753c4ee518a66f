#include "client_service_fixture.hpp"

#include <cstdlib>

#include "internal/login.hpp"

namespace sophos::testing {

// The arguments are pasted in unescaped, so tenants and faults must be whole JSON values. A
// non-empty extra must begin with its own comma, because it lands right after the faults value.
std::string Scenario(const std::string& tenants, const std::string& faults, const std::string& extra) {
  return R"({"client_id": ")" + kClientID + R"(", "client_secret": ")" + kClientSecret +
         R"(", "partner_id": ")" + kPartnerID + R"(", "hosts": ["eu", "us"], "tenants": )" + tenants +
         R"(, "faults": )" + faults + extra + "}";
}

void ServiceTest::Start(const std::string& scenario) {
  session_.reset();
  api_ = std::make_unique<fakeapi::FakeApi>(scenario);
  // A failed ASSERT leaves only this function, with session_ still null. Callers therefore wrap
  // Start in ASSERT_NO_FATAL_FAILURE, or they would go on to dereference it.
  ASSERT_TRUE(api_->ready()) << api_->startError();
  // Set before the first call of the session; nothing else runs yet.
  setenv("SSL_CERT_FILE", api_->caFile().c_str(), 1);
  session_ = std::make_unique<Session>(config());
}

void ServiceTest::StartLoggedIn(const std::string& scenario) {
  ASSERT_NO_FATAL_FAILURE(Start(scenario));
  LoginOnce(session());
}

ClientConfig ServiceTest::config() const {
  ClientConfig configuration;
  configuration.ClientID = kClientID;
  configuration.ClientSecret = kClientSecret;
  configuration.TokenURL = api_->tokenURL();
  configuration.GlobalBaseURL = api_->globalURL();
  configuration.timings = timings;
  return configuration;
}

void ServiceTest::Reconnect(ClientConfig configuration) {
  session_.reset();
  session_ = std::make_unique<Session>(std::move(configuration));
}

std::vector<fakeapi::Recorded> ServiceTest::dataRequests(const std::string& host) {
  std::vector<fakeapi::Recorded> out;
  for (auto& r : api_->requests(host)) {
    // Login calls are told by host or by path, so asking for the host "identity" gives an empty
    // list.
    if (r.host == "identity" || r.path == "/whoami/v1") continue;
    out.push_back(std::move(r));
  }
  return out;
}

fakeapi::RunResult ServiceTest::RunDriver(
    const std::vector<std::string>& args, const std::string& timeLimitMs,
    const std::vector<std::pair<std::string, std::string>>& extraEnvironment) {
  std::vector<std::string> argv = {CLIENT_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> env = {
      {"SSL_CERT_FILE", api_->caFile()},
      {"DRIVER_TOKEN_URL", api_->tokenURL()},
      {"DRIVER_GLOBAL_URL", api_->globalURL()},
      {"DRIVER_CLIENT_ID", kClientID},
      {"DRIVER_CLIENT_SECRET", kClientSecret},
      {"DRIVER_TIME_LIMIT_MS", timeLimitMs},
      {"DRIVER_SECOND_MS", std::to_string(timings.retry.secondLasts.count())}};
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  return fakeapi::RunProgram(argv, env, 90);
}

void ServiceTest::ExpectDriverRun(const std::string& tenants, const DriverCase& c,
                                  const std::vector<std::pair<std::string, std::string>>& extraEnvironment) {
  SCOPED_TRACE(c.name);
  ASSERT_NO_FATAL_FAILURE(Start(Scenario(tenants, c.faults)));
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "{eu}") a = api().hostURL("eu");
  }
  fakeapi::RunResult run = RunDriver(args, c.timeLimitMs, extraEnvironment);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  size_t at = 0;
  for (const std::string& part : c.lines) {
    size_t found = run.output.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing, or out of order: \"" << part << "\" in:\n" << run.output;
    // The next search begins after this match, which enforces the order: for parts "a", "b" the
    // output "b a" fails on "b". A missing part leaves the position alone, so later parts are
    // still checked.
    if (found != std::string::npos) at = found + part.size();
  }
  if (c.exitCode == 0) {
    EXPECT_EQ(run.output.find("[FTAL] "), std::string::npos) << run.output;
  }
  EXPECT_EQ(run.output.find(kClientSecret), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("tok-"), std::string::npos) << run.output;
  // Encoding the secret for a form would change its spaces and signs, so its plain first word is
  // searched for as well.
  EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
}

}  // namespace sophos::testing
