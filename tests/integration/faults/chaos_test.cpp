// Passing faults of the vendor's service cost nothing: a few hundred tenants swept while a
// share of the calls fail the way a gateway or a network blip fails them, and a token revoked
// early, leave the page exactly as a run without any fault; a failure that lasts on one host
// ends the process after four attempts by default, and with ON_API_FAILURE=continue only leaves
// that host's tenants at their last data until the host recovers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "stand_in_exporter.hpp"

namespace faulttest {

using namespace exportertest;
namespace {

using testing::HasSubstr;

// An estate of `tenants` tenants on three hosts with every posture state and open alerts,
// under the credentials the stand-in exporter logs in with. `extra` is more JSON members.
std::string generatedEstate(int tenants, const std::string& extra) {
  fakeapi::RunResult made =
      fakeapi::RunProgram({"python3", MAKE_SCENARIO, "--tenants", std::to_string(tenants), "--hosts", "3",
                           "--firewalls", "2", "--endpoints", "6", "--alerts", "2", "--page-size", "4",
                           "--client-id", kClientID, "--client-secret", kClientSecret});
  if (made.exitCode != 0) return "";
  std::string json = made.output;
  json.insert(json.rfind('}'), extra);
  return json;
}

// The page once every listed tenant has been swept (empty when that never came).
std::string completePage(StandInExporter& exporter) {
  if (!exporter.waitUntilReady(120s)) return "";
  return exporter.scrape();
}

// The vendor's families, every sample line of them, but the sum of the endpoints' last-seen
// ages, which grows with the clock between two runs.
std::vector<std::string> vendorLines(const std::string& page) {
  std::vector<std::string> lines;
  for (const std::string& l : linesOf(page)) {
    if (!l.starts_with("sophos_") || l.starts_with("sophos_endpoints_last_seen_age_seconds_sum")) continue;
    lines.push_back(l);
  }
  return lines;
}

const Environment kEverything = {{"EXTRA_METRICS", "posture,alerts"}, {"SWEEP_CONCURRENCY", "8"}};

TEST(PassingFaults, LeaveThePageAsARunWithoutAny) {
  const std::string clean = generatedEstate(240, "");
  ASSERT_FALSE(clean.empty());
  std::vector<std::string> expected;
  {
    StandInExporter exporter;
    ASSERT_TRUE(exporter.start(clean, "info", true, kEverything)) << exporter.error();
    expected = vendorLines(completePage(exporter));
  }
  ASSERT_GT(expected.size(), 240u * 8) << "the fault-free run did not sweep the estate";

  // One call in twenty-five fails, at most twice in a row; the 30th firewall call revokes the
  // token every call then carries.
  const std::string chaotic =
      generatedEstate(240, R"(, "chaos": {"seed": 11, "fraction": 0.04, "max_in_a_row": 2},
              "faults": [{"path": "/firewall/v1/firewalls", "nth": 30, "count": 1, "action": "expire"}])");
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(chaotic, "info", true, kEverything)) << exporter.error();
  const std::vector<std::string> seen = vendorLines(completePage(exporter));
  EXPECT_FALSE(exporter.process().waitForExit(10ms)) << exporter.process().stdoutText();
  EXPECT_EQ(seen, expected);

  size_t failed = 0;
  for (const auto& r : exporter.api().records()) failed += r.event == "chaos";
  EXPECT_GT(failed, 20u) << "the stand-in failed too few calls for the test to mean anything";
  EXPECT_GE(exporter.api().requests("identity").size(), 2u) << "the revoked token was never renewed";
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(logTexts(out, "[FTAL]"), testing::IsEmpty()) << out;
  EXPECT_THAT(logTexts(out, "[ERRO]"), testing::IsEmpty()) << out;
}

// Two tenants on two hosts, as the other fault suites have them.
std::string twoHosts(const std::string& faults) {
  return scenario(R"("hosts": ["region1", "region2"],
    "tenants": [
      {"id": "t-healthy", "name": "Healthy", "host": "region1",
       "firewalls": [{"id": "fw-h", "name": "HealthyFw", "serialNumber": "H1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "endpoints": [{"id": "e-h", "type": "server", "health": {"overall": "good"}}]},
      {"id": "t-down", "name": "Down", "host": "region2",
       "firewalls": [{"id": "fw-d", "name": "DownFw", "serialNumber": "D1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "endpoints": [{"id": "e-d", "type": "server", "health": {"overall": "bad"}}]}
    ],
    "faults": )" + faults);
}

const std::string kUpFirewall =
    line(R"(sophos_firewall_up{name="HealthyFw",serial="H1",tenant="Healthy",version="1"} 1)");
const std::string kDownHostFirewall =
    line(R"(sophos_firewall_up{name="DownFw",serial="D1",tenant="Down",version="1"} 1)");

TEST(LastingFault, EndsTheProcessAfterFourAttemptsByDefault) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(twoHosts(R"([{"host": "region2", "path": "/firewall/v1/firewalls", "status": 502,
                                          "body": "bad gateway"}])")))
      << exporter.error();
  auto status = exporter.process().waitForExit(30s);
  ASSERT_TRUE(status) << exporter.process().stdoutText();
  EXPECT_EQ(status->code, 1);
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(logTexts(out, "[FTAL]"),
              testing::ElementsAre("get_firewalls: '502' is bad status code, result : bad gateway"))
      << out;
  EXPECT_EQ(exporter.requestsFor("t-down", "/firewall/v1/firewalls"), 4u);
  // Each attempt after the first was announced at the debug level.
  size_t retries = 0;
  for (const std::string& text : logTexts(out, "[DBUG]")) {
    retries += text.starts_with("get_firewalls: '502' answer, retrying in ");
  }
  EXPECT_EQ(retries, 3u) << out;
}

TEST(LastingFault, WithContinueLeavesTheHostsTenantsAtTheirLastDataUntilItRecovers) {
  const std::filesystem::path flag =
      std::filesystem::temp_directory_path() / ("estate-host-down-" + std::to_string(::getpid()));
  std::ofstream(flag) << "down\n";
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(twoHosts(R"([{"host": "region2", "status": 502, "body": "bad gateway",
                                          "while_file": ")" +
                                      flag.string() + R"("}])"),
                             "info", true, {{"ON_API_FAILURE", "continue"}}))
      << exporter.error();
  const std::string downFirewalls =
      line(R"(estate_exporter_tenant_listing_up{listing="firewalls",tenant="Down",tenant_id="t-down"} 0)");
  const std::string downEndpoints =
      line(R"(estate_exporter_tenant_listing_up{listing="endpoints",tenant="Down",tenant_id="t-down"} 0)");
  std::string page = exporter.waitForPage({kUpFirewall, downFirewalls, downEndpoints});
  EXPECT_THAT(page, HasSubstr(kUpFirewall));
  EXPECT_THAT(page, HasSubstr(downFirewalls));
  EXPECT_THAT(page, HasSubstr(downEndpoints));
  EXPECT_THAT(page, testing::Not(HasSubstr(kDownHostFirewall)));
  // Several sweeps and a tenant refresh later, still alive and the same.
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(exporter.process().waitForExit(10ms)) << exporter.process().stdoutText();
  page = exporter.scrape();
  EXPECT_THAT(page, HasSubstr(kUpFirewall));
  EXPECT_THAT(page, HasSubstr(downFirewalls));
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(
      logTexts(out, "[ERRO]"),
      testing::Contains("Tenant 't-down': get_firewalls: '502' is bad status code, result : bad gateway"))
      << out;

  // The host recovers: its tenant comes back with the next tenant refresh, whole.
  std::filesystem::remove(flag);
  page = exporter.waitForPage(
      {kDownHostFirewall, line(R"(sophos_endpoints_status{status="bad",tenant="Down",type="server"} 1)"),
       line(R"(estate_exporter_tenant_listing_up{listing="firewalls",tenant="Down",tenant_id="t-down"} 1)")});
  EXPECT_THAT(page, HasSubstr(kDownHostFirewall));
  EXPECT_THAT(page, HasSubstr(kUpFirewall));
  EXPECT_THAT(logTexts(exporter.process().stdoutText(), "[FTAL]"), testing::IsEmpty());
}

TEST(LastingFault, WithContinueAnIdentityServiceDownAtStartLeavesTheExporterServingAndNotReady) {
  const std::filesystem::path flag =
      std::filesystem::temp_directory_path() / ("estate-identity-down-" + std::to_string(::getpid()));
  std::ofstream(flag) << "down\n";
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(twoHosts(R"([{"host": "identity", "status": 503, "body": "maintenance",
                                          "while_file": ")" +
                                      flag.string() + R"("}])"),
                             "info", true, {{"ON_API_FAILURE", "continue"}}))
      << exporter.error();
  std::this_thread::sleep_for(1500ms);
  ASSERT_FALSE(exporter.process().waitForExit(10ms)) << exporter.process().stdoutText();
  auto [status, body] = exporter.get("/-/ready");
  EXPECT_EQ(status, 503);
  EXPECT_EQ(
      body,
      "estate-exporter is not ready: no login has succeeded yet (see the log); the login is tried again "
      "until one succeeds\n");
  EXPECT_THAT(exporter.scrape(), testing::Not(HasSubstr("sophos_firewall_up")));
  EXPECT_EQ(exporter.tenantListings(), 0u) << "listed before any login";
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(
      logTexts(out, "[ERRO]"),
      testing::Contains("Login failed with code 503, keeping the current token and trying again in 0.500s: "
                        "maintenance"))
      << out;

  std::filesystem::remove(flag);
  ASSERT_TRUE(exporter.waitUntilReady(30s)) << exporter.get("/-/ready").second;
  EXPECT_THAT(exporter.scrape(), HasSubstr(kUpFirewall));
  EXPECT_THAT(logTexts(exporter.process().stdoutText(), "[FTAL]"), testing::IsEmpty());
}

}  // namespace
}  // namespace faulttest
