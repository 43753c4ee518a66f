// Faults of the vendor's service, end to end: the quick exporter (calls limited to 5 s,
// sweeps every 0.3 s, tenants every 2 s, renewal every 3 s) against a stand-in that answers
// one tenant's calls badly. Each fault either ends the process with its fatal line and
// status 1, or drops the tenant from the tenant list while the process keeps serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "stand_in_exporter.hpp"

namespace faulttest {

using namespace exportertest;
namespace {

using testing::HasSubstr;

// Two tenants on two hosts. The healthy one is swept every time; faults aim at the other's
// host. Pages hold one firewall and two endpoints, so each listing of "Faulty" takes two
// firewall pages and two endpoint pages.
std::string estate(const std::string& faults) {
  return scenario(R"("hosts": ["region1", "region2"],
    "firewall_page_size": 1, "endpoint_page_size": 2,
    "tenants": [
      {"id": "t-healthy", "name": "Healthy", "host": "region1",
       "firewalls": [{"id": "fw-h", "name": "HealthyFw", "serialNumber": "H1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "endpoints": [{"id": "e-h", "type": "server", "health": {"overall": "good"}}]},
      {"id": "t-faulty", "name": "Faulty", "host": "region2",
       "firewalls": [
         {"id": "fw-f1", "name": "FaultyFwOne", "serialNumber": "F1", "firmwareVersion": "1",
          "status": {"connected": true}},
         {"id": "fw-f2", "name": "FaultyFwTwo", "serialNumber": "F2", "firmwareVersion": "1",
          "status": {"connected": false}}],
       "endpoints": [
         {"id": "e-f1", "type": "server", "health": {"overall": "bad"}},
         {"id": "e-f2", "type": "computer", "health": {"overall": "good"}},
         {"id": "e-f3", "type": "computer", "health": {"overall": "suspicious"}}]}
    ],
    "faults": )" + faults);
}

const std::string kHealthyFirewall =
    "\nsophos_firewall_up{name=\"HealthyFw\",serial=\"H1\",tenant=\"Healthy\",version=\"1\"} 1\n";
const std::string kFaultyFirewall = "name=\"FaultyFwOne\"";
const std::string kFaultyEndpoints =
    "\nsophos_endpoints_status{status=\"bad\",tenant=\"Faulty\",type=\"server\"} 1\n";

// ---- Faults that end the process ----

struct FatalCase {
  std::string name;
  std::string faults;
  // The fatal line's text (after tag and time); "{region2}" and "{global}" stand for the
  // hosts' URLs. When `exactText` is false, the line must begin with it.
  std::string fatal;
  bool exactText = true;
  // Error lines that must come before the fatal line.
  std::vector<std::string> errors = {};
  // Whether the format of the fatal line ends with a line feed of its own, leaving an empty
  // line after it.
  bool emptyLineAfter = false;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

std::string withHosts(std::string text, fakeapi::FakeApi& api) {
  for (const char* host : {"region1", "region2", "global", "identity"}) {
    const std::string mark = std::string("{").append(host).append("}");
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), api.hostURL(host));
  }
  return text;
}

class ServiceFault : public testing::TestWithParam<FatalCase> {};

TEST_P(ServiceFault, EndsTheProcessWithItsFatalLine) {
  const FatalCase& c = GetParam();
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(estate(c.faults))) << exporter.error();
  // A call slower than the limit of 5 s is sent four times before it is judged.
  auto status = exporter.process().waitForExit(60s);
  ASSERT_TRUE(status) << "still running:\n" << exporter.process().stdoutText();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(exporter.process().stderrText(), "");

  const std::string out = exporter.process().stdoutText();
  std::vector<std::string> fatal = logTexts(out, "[FTAL]");
  ASSERT_EQ(fatal.size(), 1u) << out;
  std::cout << "fatal line: " << fatal[0] << "\n";
  const std::string expected = withHosts(c.fatal, exporter.api());
  if (c.exactText) {
    EXPECT_EQ(fatal[0], expected) << out;
  } else {
    EXPECT_EQ(fatal[0].substr(0, expected.size()), expected) << out;
  }
  // Nothing follows the fatal line but the empty line its own line feed leaves.
  std::vector<std::string> lines = exportertest::linesOf(out);
  ASSERT_FALSE(lines.empty());
  if (c.emptyLineAfter) {
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "") << out;
    EXPECT_TRUE(exportertest::logText(lines[lines.size() - 2], "[FTAL]")) << out;
  } else {
    EXPECT_TRUE(exportertest::logText(lines.back(), "[FTAL]")) << out;
  }
  std::vector<std::string> errors = logTexts(out, "[ERRO]");
  EXPECT_EQ(errors, c.errors) << out;
}

// Bodies come back as the service sent them; the stand-in sends JSON bodies as given.
const FatalCase kFatalCases[] = {
    {"UnauthorizedFirewalls",
     R"([{"host": "region2", "path": "/firewall/v1/firewalls", "status": 401,
          "body": "{\"error\":\"Unauthorized\",\"message\":\"token expired\"}"}])",
     R"(get_firewalls: '401' is bad status code, result : {"error":"Unauthorized","message":"token expired"})"},
    {"ServerErrorOnEndpointsLaterPage",
     R"([{"host": "region2", "path": "/endpoint/v1/endpoints", "query": "pageFromKey", "status": 500,
          "body": "internal failure\tcode 17"}])",
     "get_endpoints: '500' is bad status code, result : internal failure\tcode 17"},
    {"NoContentOnTheSecondTenantListing",
     R"([{"host": "global", "path": "/partner/v1/tenants", "nth": 2, "status": 204}])",
     "get_tenants: '204' is bad status code, result : "},
    {"DroppedConnection",
     R"([{"host": "region2", "path": "/endpoint/v1/endpoints", "action": "drop"}])",
     "get_endpoints: error making http request: Get "
     "\"{region2}/endpoint/v1/endpoints?pageTotal=true&pageSize=100\": ",
     false,
     {},
     true},
    {"AnswerSlowerThanTheCallLimit",
     R"([{"host": "region2", "path": "/firewall/v1/firewalls", "delay": 8}])",
     "get_firewalls: error making http request: Get "
     // The transfer reports the time it measured, which can fall a millisecond short of the
     // limit (4999 ms), so the number is not part of the prefix.
     "\"{region2}/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=1\": Operation timed out after ",
     false,
     {},
     true},
    {"RedirectLoop",
     R"([{"host": "region2", "path": "/firewall/v1/firewalls", "action": "redirect_loop"}])",
     "get_firewalls: error making http request: Get "
     "\"{region2}/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=1\": stopped after 10 redirects",
     true,
     {},
     true},
    // A passing failure is sent again up to three times: these last longer.
    {"RenewalRefusedAfterDataCallsWorked",
     R"([{"host": "identity", "nth": 2, "count": 4, "status": 503, "body": "identity service down"}])",
     "identity service down",
     true,
     {"Erreur pour la requete POST d'authentification, code : 503"}},
    {"RenewalConnectionDropped", R"([{"host": "identity", "nth": 2, "count": 100, "action": "drop"}])",
     "requesting login token: Post \"{identity}/api/v2/oauth2/token\": ", false},
    {"RenewalAnswerNotJson",
     R"([{"host": "identity", "nth": 2, "status": 200, "body": "<html>maintenance</html>"}])",
     "Erreur pendant la désérialisation de l'authentification : ", false},
    {"RenewalWhoamiRefused",
     R"([{"host": "global", "path": "/whoami/v1", "nth": 2, "count": 4, "status": 502, "body": "bad gateway"}])",
     "bad gateway",
     true,
     {"Erreur pour la requete POST d'authentification, code : 502"}},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, ServiceFault, testing::ValuesIn(kFatalCases),
                         [](const auto& info) { return info.param.name; });

// The redirect loop: ten redirects are followed, the eleventh fails the call.
TEST(ServiceFaultDetail, RedirectLoopFollowsTenRedirectsThenStops) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(
      estate(R"([{"host": "region2", "path": "/firewall/v1/firewalls", "action": "redirect_loop"}])")))
      << exporter.error();
  auto status = exporter.process().waitForExit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  // The first request and ten redirected ones reached the stand-in; the eleventh redirect
  // was not followed.
  EXPECT_EQ(exporter.requestsFor("t-faulty", "/firewall/v1/firewalls"), 11u);
}

// A renewal that fails after data calls had worked with the first token.
TEST(ServiceFaultDetail, RenewalFailureComesAfterWorkingDataCalls) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(estate(R"([{"host": "identity", "nth": 2, "status": 401, "body": "revoked"}])")))
      << exporter.error();
  std::string page = exporter.waitForPage({kHealthyFirewall, kFaultyEndpoints});
  EXPECT_THAT(page, HasSubstr(kHealthyFirewall));
  auto status = exporter.process().waitForExit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  const std::string out = exporter.process().stdoutText();
  // The error line with the code, its own empty line, then the body at the fatal level.
  EXPECT_THAT(out, testing::ContainsRegex(
                       "\n\\[ERRO\\] [0-9/: ]+ Erreur pour la requete POST d'authentification, code : 401\n"
                       "\n\\[FTAL\\] [0-9/: ]+ revoked\n$"));
  // Two token requests: the first login and the refused renewal, about 3 s later.
  auto tokens = exporter.api().requests("identity");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_GE(exporter.requestsFor("t-healthy", "/firewall/v1/firewalls"), 2u);
}

// ---- Faults the process lives through: the tenant leaves the tenant list ----

struct DroppedCase {
  std::string name;
  std::string faults;
  bool firewallsKept;  // the faulty tenant's firewalls reach the page
  bool endpointsKept;  // the faulty tenant's endpoint counts reach the page
  // The first page of the listing that fails: asked once per sweep of the faulty tenant...
  std::string firstPage;
  // ... and this many times when that page itself fails on every attempt.
  size_t attempts = 1;
};

void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

class ServiceFaultSurvived : public testing::TestWithParam<DroppedCase> {};

TEST_P(ServiceFaultSurvived, DropsTheTenantUntilTheNextRefreshAndKeepsServing) {
  const DroppedCase& c = GetParam();
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(estate(c.faults))) << exporter.error();

  std::vector<std::string> expected = {kHealthyFirewall};
  if (c.endpointsKept) expected.push_back(kFaultyEndpoints);
  if (c.firewallsKept) expected.push_back(kFaultyFirewall);
  exporter.waitForPage(expected);
  // Several sweeps (every ~0.3 s) and at least two tenant refreshes (every 2 s).
  std::this_thread::sleep_for(4500ms);
  const std::string page = exporter.scrape();
  ASSERT_FALSE(page.empty()) << "the metrics page is gone";
  EXPECT_THAT(page, HasSubstr(kHealthyFirewall));
  // Items of pages read before the failure are thrown away with the listing.
  EXPECT_EQ(page.find(kFaultyFirewall) != std::string::npos, c.firewallsKept) << page;
  EXPECT_EQ(page.find("name=\"FaultyFwTwo\"") != std::string::npos, c.firewallsKept) << page;
  EXPECT_EQ(page.find("tenant=\"Faulty\"") != std::string::npos, c.endpointsKept || c.firewallsKept) << page;
  EXPECT_EQ(page.find(kFaultyEndpoints) != std::string::npos, c.endpointsKept) << page;

  // The healthy tenant is swept every time; the faulty one only once after each tenant
  // refresh, since the failure removes it until the refresher stores it again.
  const size_t listings = exporter.tenantListings();
  const size_t healthySweeps = exporter.requestsFor("t-healthy", "/firewall/v1/firewalls");
  size_t faultySweeps = 0;
  for (const auto& r : exporter.api().requests("region2")) faultySweeps += r.path == c.firstPage;
  EXPECT_GE(healthySweeps, 8u);
  EXPECT_GE(listings, 2u);
  EXPECT_GE(faultySweeps, 1u);
  EXPECT_LE(faultySweeps, listings * c.attempts)
      << "the faulty tenant was swept again without a tenant refresh";

  // Alive, and nothing logged at the error or fatal level: a dropped tenant is not logged.
  EXPECT_FALSE(exporter.process().waitForExit(10ms));
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(logTexts(out, "[ERRO]"), testing::IsEmpty()) << out;
  EXPECT_THAT(logTexts(out, "[FTAL]"), testing::IsEmpty()) << out;
  EXPECT_EQ(exporter.process().stderrText(), "");
}

const std::string kFirewallsFirstPage = "/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=1";
const std::string kEndpointsFirstPage = "/endpoint/v1/endpoints?pageTotal=true&pageSize=100";

const DroppedCase kDroppedCases[] = {
    // The first page is stored in the listing, then the second refuses: nothing is kept.
    {"ForbiddenSecondFirewallPage",
     R"([{"host": "region2", "path": "/firewall/v1/firewalls", "query": "page=2", "status": 403,
          "body": {"error": "Forbidden"}}])",
     false, true, kFirewallsFirstPage},
    {"ForbiddenEndpoints",
     R"([{"host": "region2", "path": "/endpoint/v1/endpoints", "status": 403, "body": {"error": "Forbidden"}}])",
     true, false, kEndpointsFirstPage},
    {"InvalidJsonOnSecondFirewallPage",
     R"([{"host": "region2", "path": "/firewall/v1/firewalls", "query": "page=2", "status": 200,
          "body": "{\"items\": [{\"id\": \"fw-x\"}], \"pages\": {not json"}])",
     false, true, kFirewallsFirstPage},
    {"InvalidJsonOnSecondEndpointPage",
     R"([{"host": "region2", "path": "/endpoint/v1/endpoints", "query": "pageFromKey", "status": 200,
          "body": "[1, 2"}])",
     true, false, kEndpointsFirstPage},
    {"FirewallBodyCutMidway", R"([{"host": "region2", "path": "/firewall/v1/firewalls", "action": "cut"}])",
     false, true, kFirewallsFirstPage, 4},
    {"EndpointBodyCutMidwayOnSecondPage",
     R"([{"host": "region2", "path": "/endpoint/v1/endpoints", "query": "pageFromKey", "action": "cut"}])",
     true, false, kEndpointsFirstPage},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, ServiceFaultSurvived, testing::ValuesIn(kDroppedCases),
                         [](const auto& info) { return info.param.name; });

// ---- A huge answer: read whole, decoded, and freed ----

TEST(ServiceFaultDetail, HugeAnswersKeepMemoryBounded) {
  constexpr size_t kPadding = 48u << 20;
  StandInExporter exporter;
  ASSERT_TRUE(
      exporter.start(estate(R"([{"host": "region2", "path": "/firewall/v1/firewalls", "action": "huge",
                                         "size": )" +
                            std::to_string(kPadding) + "}]")))
      << exporter.error();
  // The padded answers are read and decoded: the faulty tenant's firewalls arrive.
  std::string page = exporter.waitForPage({kHealthyFirewall, kFaultyFirewall, "name=\"FaultyFwTwo\""}, 60s);
  ASSERT_THAT(page, HasSubstr(kFaultyFirewall));
  // Let more padded answers come, one pair per sweep.
  const size_t before = exporter.requestsFor("t-faulty", "/firewall/v1/firewalls");
  for (auto deadline = std::chrono::steady_clock::now() + 40s;
       exporter.requestsFor("t-faulty", "/firewall/v1/firewalls") < before + 6 &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GE(exporter.requestsFor("t-faulty", "/firewall/v1/firewalls"), before + 6);
  ASSERT_FALSE(exporter.process().waitForExit(10ms));

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes hold freed memory back on purpose; the bound means nothing there.
  GTEST_SKIP() << "memory bound not meaningful under sanitizers";
#endif
  const size_t peak = processMemory(exporter.process().pid(), "VmHWM");
  ASSERT_GT(peak, 0u);
  // Each answer is held whole while it is decoded, then let go: the peak stays within a few
  // copies of one answer, however many answers came.
  EXPECT_LT(peak, 6 * kPadding + (64u << 20)) << "peak resident set: " << (peak >> 20) << " MiB";
  const size_t now = processMemory(exporter.process().pid(), "VmRSS");
  std::cout << "huge answers of " << (kPadding >> 20) << " MiB: peak " << (peak >> 20) << " MiB, now "
            << (now >> 20) << " MiB\n";
}

}  // namespace
}  // namespace faulttest
