// Unhealthy endpoints by name end to end: with EXTRA_METRICS naming unhealthy, the quick
// exporter lists each tenant's endpoints that are not good, at most UNHEALTHY_ENDPOINTS_PER_TENANT
// of them, and counts the others; the samples follow each stored listing. Without it the page is
// as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "stand_in_exporter.hpp"

namespace {

using namespace std::chrono_literals;
using exportertest::line;
using exportertest::StandInExporter;
using testing::HasSubstr;

std::string info(const std::string& id, const std::string& health, const std::string& hostname,
                 const std::string& services, const std::string& tenant, const std::string& tenantID,
                 const std::string& threats, const std::string& type) {
  return "sophos_endpoint_unhealthy_info{endpoint_id=\"" + id + "\",health=\"" + health + "\",hostname=\"" +
         hostname + "\",services=\"" + services + "\",tenant=\"" + tenant + "\",tenant_id=\"" + tenantID +
         "\",threats=\"" + threats + "\",type=\"" + type + "\"} 1";
}

std::string unlisted(const std::string& tenant, const std::string& tenantID, int n) {
  return "sophos_endpoints_unhealthy_unlisted{tenant=\"" + tenant + "\",tenant_id=\"" + tenantID + "\"} " +
         std::to_string(n);
}

// The lines of the page that begin with `prefix`.
std::set<std::string> linesStarting(const std::string& page, const std::string& prefix) {
  std::set<std::string> out;
  for (const std::string& l : exportertest::linesOf(page)) {
    if (l.starts_with(prefix)) out.insert(l);
  }
  return out;
}

// Acme on region1 has six unhealthy endpoints, more than the cap of 3 the test sets, in no order;
// another tenant named Acme on region2 answers, while `flag` exists, with e-9 bad and a hostname
// that needs escaping, then (the stand-in's scenario) with e-9 good and e-11 bad; Locked's
// endpoint listing is refused from its third on; Calm has only good endpoints.
std::string scenarioWithFlag(const std::string& flag) {
  return exportertest::scenario(R"("hosts": ["region1", "region2", "region3"],
    "endpoint_page_size": 2,
    "tenants": [
      {"id": "t-acme", "name": "Acme", "host": "region1",
       "endpoints": [
         {"id": "e-1", "hostname": "pc-b", "type": "computer",
          "health": {"overall": "bad", "threats": {"status": "bad"}, "services": {"status": "good"}}},
         {"id": "e-2", "hostname": "pc-a", "type": "server",
          "health": {"overall": "suspicious", "threats": {"status": "suspicious"}}},
         {"id": "e-3", "hostname": "pc-a", "type": "computer", "health": {"overall": "bad"}},
         {"id": "e-4", "hostname": "pc-c", "type": "computer"},
         {"id": "e-5", "hostname": "pc-d", "type": "server", "health": {"overall": "good"}},
         {"id": "e-6", "hostname": "pc-0", "type": "securityVm", "health": {"overall": "Good"}},
         {"id": "e-7", "hostname": "PC-z", "type": "server",
          "health": {"overall": "bad", "threats": {"status": "good"}, "services": {"status": "bad"}}}]},
      {"id": "t-calm", "name": "Calm", "host": "region1",
       "endpoints": [{"id": "c-1", "hostname": "calm-1", "type": "computer", "health": {"overall": "good"}}]},
      {"id": "t-acme-2", "name": "Acme", "host": "region2",
       "endpoints": [
         {"id": "e-9", "hostname": "pc-9", "type": "computer", "health": {"overall": "good"}},
         {"id": "e-10", "hostname": "q \"1\"", "type": "computer", "health": {"overall": "suspicious"}},
         {"id": "e-11", "hostname": "pc-11", "type": "server", "health": {"overall": "bad"}}]},
      {"id": "t-locked", "name": "Locked", "host": "region3",
       "endpoints": [{"id": "l-1", "hostname": "locked-1", "type": "server", "health": {"overall": "bad"}}]}
    ],
    "faults": [
      {"host": "region2", "path": "/endpoint/v1/endpoints", "while_file": ")" +
                                flag + R"(", "status": 200,
       "body": {"items": [
         {"id": "e-9", "hostname": "pc-9", "type": "computer", "health": {"overall": "bad"}},
         {"id": "e-10", "hostname": "q \"1\"", "type": "computer", "health": {"overall": "suspicious"}}],
                "pages": {"nextKey": ""}}},
      {"host": "region3", "path": "/endpoint/v1/endpoints", "nth": 3, "count": 100000, "status": 403,
       "body": {"error": "Forbidden"}}])");
}

TEST(UnhealthyEndToEnd, TheCapsOrderAndCountPerTenantIdAndTheSamplesFollowEachStoredListing) {
  const std::filesystem::path flag =
      std::filesystem::temp_directory_path() / ("estate-unhealthy-" + std::to_string(::getpid()));
  std::ofstream(flag) << "first answer\n";
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(scenarioWithFlag(flag.string()), "debug", true,
                             {{"EXTRA_METRICS", "unhealthy"}, {"UNHEALTHY_ENDPOINTS_PER_TENANT", "3"}}))
      << exporter.error();

  // Acme's three bad ones, by hostname byte by byte ("PC-z" first), then by ID; its suspicious
  // and two unknown ones left out. Locked's listing is refused by now, and what it showed stays.
  const std::string refused = line(
      R"(estate_exporter_tenant_listing_up{listing="endpoints",tenant="Locked",tenant_id="t-locked"} 0)");
  const std::string page = exporter.waitForPage({refused, line(unlisted("Acme", "t-acme", 3))});
  ASSERT_THAT(page, HasSubstr(refused));
  EXPECT_EQ(
      linesStarting(page, "sophos_endpoint_unhealthy_info"),
      (std::set<std::string>{
          info("e-7", "bad", "PC-z", "bad", "Acme", "t-acme", "good", "server"),
          info("e-3", "bad", "pc-a", "unknown", "Acme", "t-acme", "unknown", "workstation"),
          info("e-1", "bad", "pc-b", "good", "Acme", "t-acme", "bad", "workstation"),
          info("e-9", "bad", "pc-9", "unknown", "Acme", "t-acme-2", "unknown", "workstation"),
          info("e-10", "suspicious", "q \\\"1\\\"", "unknown", "Acme", "t-acme-2", "unknown", "workstation"),
          info("l-1", "bad", "locked-1", "unknown", "Locked", "t-locked", "unknown", "server"),
      }))
      << page;
  EXPECT_EQ(linesStarting(page, "sophos_endpoints_unhealthy_unlisted"),
            (std::set<std::string>{unlisted("Acme", "t-acme", 3), unlisted("Acme", "t-acme-2", 0),
                                   unlisted("Calm", "t-calm", 0), unlisted("Locked", "t-locked", 0)}))
      << page;
  EXPECT_THAT(page, HasSubstr("# TYPE sophos_endpoint_unhealthy_info gauge\n"));
  // The counts keep their keying by name: the two Acmes share one entry, as before.
  EXPECT_THAT(page,
              HasSubstr(line(R"(sophos_endpoints_status{status="bad",tenant="Locked",type="server"} 1)")));

  // The second Acme's endpoint e-9 turns good and e-11 turns up bad: e-9 loses its series.
  std::filesystem::remove(flag);
  const std::string later = exporter.waitForPage(
      {line(info("e-11", "bad", "pc-11", "unknown", "Acme", "t-acme-2", "unknown", "server"))});
  EXPECT_EQ(linesStarting(later, "sophos_endpoint_unhealthy_info{endpoint_id=\"e-9\""),
            std::set<std::string>{})
      << later;
  EXPECT_THAT(later, HasSubstr(line(info("e-10", "suspicious", "q \\\"1\\\"", "unknown", "Acme", "t-acme-2",
                                         "unknown", "workstation"))));
  EXPECT_THAT(
      later,
      HasSubstr(line(info("l-1", "bad", "locked-1", "unknown", "Locked", "t-locked", "unknown", "server"))));
  EXPECT_FALSE(exporter.process().waitForExit(10ms));
}

// The page without the set: neither family, whether the cap is set or not, and the vendor's
// families as they were.
TEST(UnhealthyEndToEnd, WithoutUnhealthyInExtraMetricsThePageIsAsBefore) {
  const std::string scenario = exportertest::scenario(R"("hosts": ["region1"],
    "tenants": [{"id": "t-1", "name": "One", "host": "region1",
                 "firewalls": [{"id": "fw-1", "name": "Alpha", "serialNumber": "A1", "firmwareVersion": "1",
                                "status": {"connected": true}}],
                 "endpoints": [{"id": "e-1", "hostname": "pc-1", "type": "server", "health": {"overall": "bad"}},
                               {"id": "e-2", "hostname": "pc-2", "health": {"overall": "good"}}]}])");
  std::vector<std::set<std::string>> vendorLines;
  for (const exportertest::Environment& extra : std::vector<exportertest::Environment>{
           {}, {{"UNHEALTHY_ENDPOINTS_PER_TENANT", "1"}}, {{"EXTRA_METRICS", "posture,alerts"}}}) {
    StandInExporter exporter;
    ASSERT_TRUE(exporter.start(scenario, "debug", true, extra)) << exporter.error();
    const std::string page =
        exporter.waitForPage({line(R"(sophos_endpoints_status{status="bad",tenant="One",type="server"} 1)"),
                              "\nsophos_firewall_up{name=\"Alpha\""});
    EXPECT_EQ(page.find("unhealthy"), std::string::npos) << page;
    std::set<std::string> lines = linesStarting(page, "sophos_endpoints_status");
    lines.merge(linesStarting(page, "sophos_firewall_up"));
    vendorLines.push_back(lines);
  }
  EXPECT_EQ(vendorLines[1], vendorLines[0]);
  EXPECT_EQ(vendorLines[2], vendorLines[0]);
}

TEST(UnhealthyEndToEnd, AnUnusableCapEndsTheProcessBeforeAnyApiCall) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(exportertest::scenario(R"("hosts": ["region1"], "tenants": [])"), "debug", false,
                             {{"EXTRA_METRICS", "unhealthy"}, {"UNHEALTHY_ENDPOINTS_PER_TENANT", "1001"}}))
      << exporter.error();
  auto status = exporter.process().waitForExit(30s);
  ASSERT_TRUE(status) << exporter.process().stdoutText();
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(exportertest::logTexts(exporter.process().stdoutText(), "[FTAL]"),
            (std::vector<std::string>{
                "Failed loading env variable 'UNHEALTHY_ENDPOINTS_PER_TENANT': '1001' is not a whole number "
                "from 1 to 1000"}));
  EXPECT_TRUE(exporter.api().requests().empty());
}

}  // namespace
