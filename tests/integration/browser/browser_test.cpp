// The status page in a real browser: Debian's chromium, headless, driven by playwright-core
// (status-page.mjs; both installed by scripts/install-deps, nothing fetched at test time)
// against the quick exporter and the stand-in service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "stand_in_exporter.hpp"

namespace {

using exportertest::StandInExporter;

const std::string kScript = ESTATE_BROWSER_TEST_DIR "/status-page.mjs";
const std::string kDriver = ESTATE_BROWSER_TEST_DIR "/node_modules/playwright-core/package.json";
const std::string kChromium = "/usr/bin/chromium";

// Two names that would run a script, were they written into the page as markup.
const std::string kScriptName = "<script>window.__pwned=1;alert(1)</script>";
const std::string kImageName = "\"><img src=x onerror=window.__pwned=2>";

// Acme and both names with markup answer; Locked refuses (403); Down's host answers every
// firewall listing 500, which with ON_API_FAILURE=continue fails its listing after the
// attempts.
const std::string kEstate = exportertest::scenario(R"("hosts": ["region1", "region2"],
    "tenants": [
      {"id": "t-acme", "name": "Acme Ltd", "host": "region1",
       "firewalls": [{"id": "fw-a", "name": "Alpha", "serialNumber": "A1", "status": {"connected": true}}],
       "endpoints": [{"id": "e-a", "type": "server", "health": {"overall": "good"}}]},
      {"id": "t-locked", "name": "Locked", "host": "region1", "forbidden": true},
      {"id": "t-down", "name": "Down Corp", "host": "region2"},
      {"id": "t-script", "name": "<script>window.__pwned=1;alert(1)</script>", "host": "region1"},
      {"id": "t-image", "name": "\"><img src=x onerror=window.__pwned=2>", "host": "region1"}
    ],
    "faults": [{"host": "region2", "path": "/firewall/v1/firewalls", "status": 500,
                "body": {"error": "<b>down</b> for maintenance"}}])");

TEST(StatusPageInBrowser, RowsStatesEscapingFiltersAndJsonInHeadlessChromium) {
  ASSERT_TRUE(std::filesystem::exists(kChromium)) << kChromium << " is missing: run scripts/install-deps";
  ASSERT_TRUE(std::filesystem::exists(kDriver)) << "playwright-core is missing: run scripts/install-deps";

  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(kEstate, "info", true, {{"ON_API_FAILURE", "continue"}})) << exporter.error();
  ASSERT_TRUE(exporter.waitUntilReady());
  // Ready once every tenant was tried; Down's failure takes its attempts first.
  const auto [status, json] = exporter.get("/status?format=json&state=failing");
  ASSERT_EQ(status, 200) << json;
  ASSERT_NE(json.find("\"t-down\""), std::string::npos) << json;

  const std::string url = "http://127.0.0.1:" + std::to_string(exporter.port()) + "/status";
  const std::string expected =
      R"({"t-acme": "ok", "t-locked": "refused", "t-down": "failing", "t-script": "ok", "t-image": "ok"})";
  const fakeapi::RunResult run =
      fakeapi::RunProgram({"/usr/bin/node", kScript, url, expected, kScriptName, kImageName}, {}, 180);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("every check passed"), std::string::npos) << run.output;
}

}  // namespace
