// The exporter working end to end: it logs in to the stand-in service, lists the tenants,
// sweeps their firewalls and endpoints, and the metrics page shows the estate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#include "exporter.hpp"
#include "stand_in_exporter.hpp"
#include "support/json_log.hpp"
#include "support/raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using exportertest::Environment;
using exportertest::line;
using exportertest::valueOf;

// A page line of the endpoint family.
std::string endpoints(const std::string& tenant, const std::string& status, const std::string& type, int n) {
  // The tenant must be given as the page writes it: the name Beta "B" is passed with a backslash
  // before each quote.
  return line("sophos_endpoints_status{status=\"" + status + "\",tenant=\"" + tenant + "\",type=\"" + type +
              "\"} " + std::to_string(n));
}

class EndToEnd : public testing::Test {
 protected:
  // Returns void because ASSERT_TRUE can only be used in a function without a result.
  void start(const std::string& scenario, const Environment& extra = {}) {
    ASSERT_TRUE(exporter_.start(scenario, "debug", true, extra)) << exporter_.error();
  }
  std::string scrape() { return exporter_.scrape(); }
  // Gives back the page so that a test can check it as one snapshot. Scraping again could show the
  // state of a later sweep.
  std::string waitForPage(const std::vector<std::string>& texts, std::chrono::seconds patience = 30s) {
    return exporter_.waitForPage(texts, patience);
  }
  size_t requestsFor(const std::string& tenantID, const std::string& path) {
    return exporter_.requestsFor(tenantID, path);
  }

  exportertest::StandInExporter exporter_;
};

// Holds only the members of a JSON object, without braces. Each scenario puts "{" before it and
// goes on with a comma, so it must not end in one.
const std::string kCredentials = std::string(R"("client_id": ")") + exportertest::kClientID +
                                 R"(", "client_secret": ")" + exportertest::kClientSecret +
                                 R"(", "partner_id": "p-1")";

// The small page sizes force paging everywhere: three pages of tenants, two of Acme's firewalls
// and three of its five endpoints. Every total below is right only if all pages are followed and
// added up.
TEST_F(EndToEnd, PageShowsEveryTenantsFirewallsAndEndpointCounts) {
  start(std::string("{") + kCredentials + R"(, "hosts": ["region1", "region2"],
    "tenant_page_size": 1, "firewall_page_size": 1, "endpoint_page_size": 2,
    "tenants": [
      {"id": "t-acme", "name": "Acme", "host": "region1",
       "firewalls": [
         {"id": "fw-1", "name": "Alpha", "serialNumber": "X123", "firmwareVersion": "19.5",
          "status": {"connected": true}, "tenant": {"id": "t-acme", "name": "Name from the API"}},
         {"id": "fw-2", "name": "Bravo", "serialNumber": "Y456", "firmwareVersion": "20.0",
          "status": {"connected": false}}],
       "endpoints": [
         {"id": "e1", "type": "server", "health": {"overall": "good"}},
         {"id": "e2", "type": "server", "health": {"overall": "bad"}},
         {"id": "e3", "type": "computer", "health": {"overall": "suspicious"}},
         {"id": "e4", "type": "computer"},
         {"id": "e5", "type": "securityVm", "health": {"overall": "good"}}]},
      {"id": "t-beta", "name": "Beta \"B\"", "host": "region2",
       "firewalls": [{"id": "fw-3", "name": "Charlie", "serialNumber": "Z789", "firmwareVersion": "19.0",
                      "status": {"connected": true}}],
       "endpoints": [{"id": "e6", "type": "Server", "health": {"overall": "Good"}}]},
      {"id": "t-empty", "name": "Empty", "host": "region2", "firewalls": [], "endpoints": []}
    ]})");

  // Only the exact type "server" counts as a server; "computer", "securityVm" and "Server" all
  // become workstations. Statuses are matched by case too, so e6 with "Good" is an unknown
  // workstation. A missing health, as in e4, is unknown as well. The tenant label comes from the
  // tenant listing and not from the name inside the firewall. Combinations that do not occur are
  // still written as 0, even for a tenant without endpoints.
  const std::vector<std::string> expected = {
      line("sophos_firewall_up{name=\"Alpha\",serial=\"X123\",tenant=\"Acme\",version=\"19.5\"} 1"),
      line("sophos_firewall_up{name=\"Bravo\",serial=\"Y456\",tenant=\"Acme\",version=\"20.0\"} 0"),
      line("sophos_firewall_up{name=\"Charlie\",serial=\"Z789\",tenant=\"Beta \\\"B\\\"\",version=\"19.0\"} "
           "1"),
      endpoints("Acme", "good", "server", 1),
      endpoints("Acme", "bad", "server", 1),
      endpoints("Acme", "suspicious", "server", 0),
      endpoints("Acme", "unknown", "server", 0),
      endpoints("Acme", "good", "workstation", 1),
      endpoints("Acme", "bad", "workstation", 0),
      endpoints("Acme", "suspicious", "workstation", 1),
      endpoints("Acme", "unknown", "workstation", 1),
      endpoints("Beta \\\"B\\\"", "unknown", "workstation", 1),
      endpoints("Beta \\\"B\\\"", "good", "workstation", 0),
      endpoints("Beta \\\"B\\\"", "unknown", "server", 0),
      endpoints("Empty", "good", "server", 0),
      endpoints("Empty", "unknown", "workstation", 0),
  };
  std::string page = waitForPage(expected);
  // Checking each text again names the missing one, which the wait alone would not do.
  for (const std::string& text : expected)
    EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  // Exactly three firewalls and eight endpoint samples for each of the three tenants.
  size_t firewallLines = 0, endpointLines = 0;
  // The opening brace in both prefixes keeps out longer family names, and HELP and TYPE lines
  // start with "#".
  for (const std::string& l : exportertest::linesOf(page)) {
    firewallLines += l.rfind("sophos_firewall_up{", 0) == 0;
    endpointLines += l.rfind("sophos_endpoints_status{", 0) == 0;
  }
  EXPECT_EQ(firewallLines, 3u);
  // Four statuses times two types make eight samples a tenant, and three tenants make 24. More
  // would mean a status or type outside the fixed set.
  EXPECT_EQ(endpointLines, 24u);
  // Without EXTRA_METRICS, no posture family.
  EXPECT_EQ(page.find("\nsophos_endpoints_threats_status"), std::string::npos) << page;
  EXPECT_EQ(page.find("\nsophos_firewall_info"), std::string::npos) << page;
  // The debug lines of the refresh tasks.
  const std::string out = exporter_.process().stdoutText();
  // The number is that of all tenants over the three pages, not of the last page.
  EXPECT_THAT(out, testing::HasSubstr(" Successfully getting 3 tenants\n"));
  EXPECT_THAT(out, testing::HasSubstr(" Start processing Firewalls and Endpoints...\n"));
  EXPECT_THAT(out, testing::ContainsRegex(" Routine firewalls and endpoints took [0-9]+s\n"));
}

// The 403 fault has no "nth", so each firewall request for Refusing is refused, however often the
// tenant is stored again.
TEST_F(EndToEnd, RefusedOrHostlessTenantsLeaveTheTenantMapUntilTheNextRefresh) {
  start(std::string("{") + kCredentials + R"(, "hosts": ["region1", "region2"],
    "tenants": [
      {"id": "t-ok", "name": "Fine", "host": "region1",
       "firewalls": [{"id": "fw-ok", "name": "Ok", "serialNumber": "S1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "endpoints": [{"id": "e1", "type": "server", "health": {"overall": "good"}}]},
      {"id": "t-refusing", "name": "Refusing", "host": "region2",
       "firewalls": [{"id": "fw-r", "name": "Hidden", "serialNumber": "S2", "firmwareVersion": "1"}],
       "endpoints": [{"id": "e2", "type": "server", "health": {"overall": "bad"}}]},
      {"id": "t-nohost", "name": "No Host", "apiHost": "", "host": "region1",
       "endpoints": [{"id": "e3", "type": "server", "health": {"overall": "good"}}]}
    ],
    "faults": [{"host": "region2", "path": "/firewall/v1/firewalls", "status": 403,
                "body": {"error": "forbidden"}}]})");

  // The refused tenant's endpoints are still stored: its two listings are independent.
  std::string page =
      waitForPage({endpoints("Refusing", "bad", "server", 1), endpoints("Fine", "good", "server", 1)});
  // The refusal takes the tenant out of the sweep's list, but the counts already stored for it
  // stay on the page.
  EXPECT_NE(page.find(endpoints("Refusing", "bad", "server", 1)), std::string::npos) << page;
  EXPECT_EQ(page.find("name=\"Hidden\""), std::string::npos) << page;
  // No Host does have an endpoint in the scenario. Without an API host it gets no series at all,
  // not even the zeros a tenant with nothing to list has.
  EXPECT_EQ(page.find("tenant=\"No Host\""), std::string::npos) << page;

  // Let several sweeps (every ~0.3 s) and at least two tenant refreshes (every 2 s) pass.
  std::this_thread::sleep_for(4500ms);
  // Tenant listings go to the global host, unlike the sweep's calls, which go to each tenant's own
  // region.
  const size_t tenantListings = [&] {
    size_t n = 0;
    for (const auto& r : exporter_.api().requests("global")) n += r.path.rfind("/partner/v1/tenants", 0) == 0;
    return n;
  }();
  const size_t okSweeps = requestsFor("t-ok", "/firewall/v1/firewalls");
  const size_t refusedSweeps = requestsFor("t-refusing", "/firewall/v1/firewalls");
  // The healthy tenant is swept every time; the refused one only once per tenant refresh,
  // since the refusal removes it until the refresher stores it again.
  EXPECT_GE(okSweeps, 8u);
  // With a refresh every 2 s, listings fall at about 0, 2 and 4 s of the wait, so two leaves room
  // for a slow start.
  EXPECT_GE(tenantListings, 2u);
  EXPECT_GE(refusedSweeps, 1u);
  // Each listing puts Refusing back once, and its next sweep takes it out again. Three listings
  // therefore allow three refused sweeps at most, while the healthy tenant gets about fifteen in
  // the same time.
  EXPECT_LE(refusedSweeps, tenantListings);
  // The tenant without an API host is never asked for anything.
  EXPECT_EQ(requestsFor("t-nohost", "/"), 0u);
  // And the process keeps serving.
  EXPECT_FALSE(scrape().empty());
  EXPECT_FALSE(exporter_.process().waitForExit(10ms));
}

// Only request 1 for the tenants is refused. Nothing but the regular refresh can bring the tenant
// in, since a 403 is not asked again at once.
TEST_F(EndToEnd, FailedFirstTenantListingIsRetriedAtTheNextRefresh) {
  start(std::string("{") + kCredentials + R"(, "hosts": ["region1"],
    "tenants": [
      {"id": "t-late", "name": "Late", "host": "region1",
       "firewalls": [{"id": "fw-l", "name": "Late fw", "serialNumber": "L1", "firmwareVersion": "2",
                      "status": {"connected": true}}],
       "endpoints": []}
    ],
    "faults": [{"host": "global", "path": "/partner/v1/tenants", "nth": 1, "status": 403,
                "body": {"error": "not yet"}}]})");

  // The error must be in the log before the page is awaited. This shows that the first listing
  // really failed and that the firewall came from a later one.
  ASSERT_TRUE(exporter_.process().waitForStdoutLine("Error getting tenants: "))
      << exporter_.process().stdoutText();
  std::string page = waitForPage({"name=\"Late fw\""});
  EXPECT_NE(
      page.find(line("sophos_firewall_up{name=\"Late fw\",serial=\"L1\",tenant=\"Late\",version=\"2\"} 1")),
      std::string::npos)
      << page;
  // Read only after the page showed the firewall, so the lines of both the failed and the
  // successful listing are in it.
  const std::string out = exporter_.process().stdoutText();
  EXPECT_THAT(out, testing::HasSubstr("[ERRO] "));
  // The backslashes make the parentheses part of the text; without them the expression would look
  // for 403 with nothing around it.
  EXPECT_THAT(out, testing::ContainsRegex(
                       "Error getting tenants: get_tenants: API return forbidden \\(403\\) for ''\n"));
  EXPECT_THAT(out, testing::HasSubstr(" Successfully getting 1 tenants\n"));
}

// An RFC 3339 time `offset` from now, as the API writes it.
std::string fromNow(std::chrono::seconds offset) {
  // Whole seconds are enough: time_t drops the fraction, and the ages tested lie far from the
  // limits of their buckets. A negative offset gives a time in the past.
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, where gmtime would use one shared by the whole
  // process.
  gmtime_r(&at, &utc);
  // The text takes 20 characters and the closing null, so 32 is enough.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// With EXTRA_METRICS=posture the page also tells what the endpoints and firewalls look like,
// counted from the same listings.
TEST_F(EndToEnd, PostureFamiliesWithExtraMetricsPosture) {
  // The last-seen times are worked out at run time, because fixed dates would grow older and slip
  // into other age buckets. e1 was seen two hours ago, e2 ten days ago and e3 lies a day ahead,
  // while e4 has no time.
  start(std::string("{") + kCredentials + R"(, "hosts": ["region1", "region2"],
    "tenants": [
      {"id": "t-acme", "name": "Acme", "host": "region1",
       "firewalls": [
         {"id": "fw-1", "name": "Alpha", "serialNumber": "X1", "firmwareVersion": "19.5", "model": "XGS2100",
          "cluster": {"id": "c-1", "mode": "activePassive", "status": "primary"},
          "status": {"connected": true, "suspended": false, "managing": "approved", "reporting": "approved"},
          "statusChangedAt": "2024-05-01T10:00:00.250Z"},
         {"id": "fw-2", "name": "Bravo", "serialNumber": "Y2", "firmwareVersion": "20.0",
          "status": {"connected": false, "suspended": true}, "statusChangedAt": null}],
       "endpoints": [
         {"id": "e1", "type": "server", "tamperProtectionEnabled": true, "isolation": {"status": "isolated"},
          "health": {"overall": "good", "threats": {"status": "good"}, "services": {"status": "good"}},
          "lastSeenAt": ")" +
            fromNow(-2h) + R"(",
          "assignedProducts": [{"code": "interceptX", "version": "2024.1", "status": "installed"}]},
         {"id": "e2", "type": "computer", "tamperProtectionEnabled": false,
          "health": {"overall": "bad", "threats": {"status": "bad"}, "services": {"status": "suspicious"}},
          "lastSeenAt": ")" +
            fromNow(-240h) + R"(",
          "assignedProducts": [{"code": "interceptX", "version": "2024.1", "status": "installed"}, {"code": "xdr"}]},
         {"id": "e3", "type": "computer", "lastSeenAt": ")" +
            fromNow(24h) + R"("},
         {"id": "e4", "type": "securityVm", "tamperProtectionEnabled": true, "lastSeenAt": null,
          "isolation": {"status": "notIsolated"}}]},
      {"id": "t-empty", "name": "Empty", "host": "region2", "firewalls": [], "endpoints": []}
    ]})",
        {{"EXTRA_METRICS", "posture"}});

  // The server's age is 7200 s, above 3600 and below 86400, hence 0 and then 1. Workstation ages
  // are 0 and 864000 s. Buckets add up, so the limits 3600 and 604800 hold one of them and 2592000
  // holds both. The count is 2 although Acme has three workstations, because e4 has no time.
  const std::string ages = "sophos_endpoints_last_seen_age_seconds";
  // Missing fields decide many of these numbers. e3 and e4 have no health, which makes two unknown
  // workstations for threats and for services. Tamper protection counts as disabled when it is
  // false, as in e2, and also when it is absent, as in e3. The products family has no type label,
  // so interceptX on a server and on a workstation adds up to 2, and an entry without version or
  // status gets "unknown" for both.
  const std::vector<std::string> expected = {
      line("sophos_endpoints_threats_status{status=\"good\",tenant=\"Acme\",type=\"server\"} 1"),
      line("sophos_endpoints_threats_status{status=\"bad\",tenant=\"Acme\",type=\"workstation\"} 1"),
      line("sophos_endpoints_threats_status{status=\"unknown\",tenant=\"Acme\",type=\"workstation\"} 2"),
      line("sophos_endpoints_threats_status{status=\"suspicious\",tenant=\"Acme\",type=\"server\"} 0"),
      line("sophos_endpoints_threats_status{status=\"unknown\",tenant=\"Empty\",type=\"workstation\"} 0"),
      line("sophos_endpoints_services_status{status=\"good\",tenant=\"Acme\",type=\"server\"} 1"),
      line("sophos_endpoints_services_status{status=\"suspicious\",tenant=\"Acme\",type=\"workstation\"} 1"),
      line("sophos_endpoints_services_status{status=\"unknown\",tenant=\"Acme\",type=\"workstation\"} 2"),
      line("sophos_endpoints_tamper_protection_disabled{tenant=\"Acme\",type=\"server\"} 0"),
      line("sophos_endpoints_tamper_protection_disabled{tenant=\"Acme\",type=\"workstation\"} 2"),
      line("sophos_endpoints_tamper_protection_disabled{tenant=\"Empty\",type=\"server\"} 0"),
      line("sophos_endpoints_isolated{tenant=\"Acme\",type=\"server\"} 1"),
      line("sophos_endpoints_isolated{tenant=\"Acme\",type=\"workstation\"} 0"),
      line(ages + "_bucket{tenant=\"Acme\",type=\"server\",le=\"3600\"} 0"),
      line(ages + "_bucket{tenant=\"Acme\",type=\"server\",le=\"86400\"} 1"),
      line(ages + "_count{tenant=\"Acme\",type=\"server\"} 1"),
      // Ten days ago, and a time ahead (an age of 0); the endpoint without one is left out.
      line(ages + "_bucket{tenant=\"Acme\",type=\"workstation\",le=\"3600\"} 1"),
      line(ages + "_bucket{tenant=\"Acme\",type=\"workstation\",le=\"604800\"} 1"),
      line(ages + "_bucket{tenant=\"Acme\",type=\"workstation\",le=\"2.592e+06\"} 2"),
      line(ages + "_bucket{tenant=\"Acme\",type=\"workstation\",le=\"+Inf\"} 2"),
      line(ages + "_count{tenant=\"Acme\",type=\"workstation\"} 2"),
      line(ages + "_count{tenant=\"Empty\",type=\"workstation\"} 0"),
      line(ages + "_sum{tenant=\"Empty\",type=\"server\"} 0"),
      line("sophos_endpoints_products{code=\"interceptX\",status=\"installed\",tenant=\"Acme\",version="
           "\"2024.1\"} 2"),
      line(
          "sophos_endpoints_products{code=\"xdr\",status=\"unknown\",tenant=\"Acme\",version=\"unknown\"} 1"),
      line("sophos_firewall_info{cluster_mode=\"activePassive\",cluster_status=\"primary\",managing="
           "\"approved\","
           "model=\"XGS2100\",name=\"Alpha\",reporting=\"approved\",serial=\"X1\",tenant=\"Acme\"} 1"),
      line("sophos_firewall_info{cluster_mode=\"unknown\",cluster_status=\"unknown\",managing=\"unknown\","
           "model=\"unknown\",name=\"Bravo\",reporting=\"unknown\",serial=\"Y2\",tenant=\"Acme\"} 1"),
      line("sophos_firewall_suspended{name=\"Alpha\",serial=\"X1\",tenant=\"Acme\"} 0"),
      line("sophos_firewall_suspended{name=\"Bravo\",serial=\"Y2\",tenant=\"Acme\"} 1"),
      line("sophos_firewall_status_changed_timestamp_seconds{name=\"Alpha\",serial=\"X1\",tenant=\"Acme\"} "
           "1.71455760025e+09"),
      // The families of the setting's absence stay as they are.
      line("sophos_firewall_up{name=\"Alpha\",serial=\"X1\",tenant=\"Acme\",version=\"19.5\"} 1"),
      endpoints("Acme", "bad", "workstation", 1),
  };
  // Alpha's change time, 10:00:00.250 UTC on 1 May 2024, is 1714557600.25. The page writes it as
  // 1.71455760025e+09, so the expected text has to use that form.
  std::string page = waitForPage(expected);
  for (const std::string& text : expected)
    EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
  // Bravo has no status change time; products only as they occur; every family's type.
  EXPECT_EQ(page.find("sophos_firewall_status_changed_timestamp_seconds{name=\"Bravo\""), std::string::npos)
      << page;
  size_t productLines = 0;
  for (const std::string& l : exportertest::linesOf(page))
    productLines += l.rfind("sophos_endpoints_products{", 0) == 0;
  // The two are interceptX with its version and xdr with unknown ones. Unlike the status families,
  // this one writes no zeros, so the tenant without endpoints adds no line.
  EXPECT_EQ(productLines, 2u) << page;
  EXPECT_THAT(page, testing::HasSubstr("\n# TYPE sophos_endpoints_last_seen_age_seconds histogram\n"));
  EXPECT_THAT(page, testing::HasSubstr("\n# TYPE sophos_firewall_info gauge\n"));
}

// The status and body of a GET of `path`; status 0 when there was no answer.
std::pair<int, std::string> get(int port, const std::string& path) {
  // Opens a connection of its own for each call, so one probe cannot affect the next.
  auto connection = testsupport::RawConnection::open(port, 2s);
  // HTTP/1.1 requires the Host header, and the empty line ends the request.
  if (!connection || !connection->send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"))
    return {0, ""};
  auto response = connection->readResponse();
  if (!response) return {0, ""};
  // The body keeps its closing newline, so the texts compared with it must end in one too.
  return {response->status, response->body};
}

// The timeline is: a refused listing at the start, a good one about 2 s later, then a sweep held
// up for 1.5 s. The readiness answer changes at each of these steps, and the checks below must run
// in the same order.
TEST_F(EndToEnd, ReadyOnlyOnceEveryTenantOfASuccessfulTenantListingWasSwept) {
  // The first tenant listing fails; the next, two seconds later, lists one tenant whose
  // firewall listing takes a second and a half.
  start(std::string("{") + kCredentials + R"(, "hosts": ["region1"],
    "tenants": [{"id": "t-slow", "name": "Slow", "host": "region1", "firewalls": [], "endpoints": []}],
    "faults": [{"host": "global", "path": "/partner/v1/tenants", "nth": 1, "status": 403, "body": {"error": "not yet"}},
               {"host": "region1", "path": "/firewall/v1/firewalls", "delay": 1.5}]})");
  const int port = exporter_.port();
  const std::string notReady = "estate-exporter is not ready: ";

  // Probing before this line could meet the exporter while its first listing is still under way.
  ASSERT_TRUE(exporter_.process().waitForStdoutLine("Error getting tenants: "));
  EXPECT_EQ(get(port, "/-/ready"),
            std::make_pair(
                503, notReady + "no tenant listing has succeeded yet (see the log); the tenants are listed "
                                "again at the next refresh\n"));
  // Healthy does not depend on the listings: the process answers 200 here while it is not ready.
  EXPECT_EQ(get(port, "/-/healthy"), std::make_pair(200, std::string("estate-exporter is healthy\n")));

  // The line is written as the tenants are being stored; the sweep after that takes 1.5 s.
  ASSERT_TRUE(exporter_.process().waitForStdoutLine("Successfully getting 1 tenants"));
  // The first probe may come just before the tenant is stored and still give the old reason.
  // Trying up to 50 times, 10 ms apart, takes about half a second, well inside the 1.5 s that the
  // sweep is held up.
  std::pair<int, std::string> sweeping = get(port, "/-/ready");
  for (int i = 0; i < 50 && sweeping.second.find("no tenant listing") != std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    sweeping = get(port, "/-/ready");
  }
  EXPECT_EQ(sweeping,
            std::make_pair(503, notReady + "the first sweep over the 1 listed tenants has not ended yet\n"));

  // The pair starts with status 0, so the loop probes at least once. It stops at the first 200 or
  // after 20 s, and the check below then shows the last answer.
  std::pair<int, std::string> ready;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline && ready.first != 200;
       std::this_thread::sleep_for(100ms)) {
    ready = get(port, "/-/ready");
  }
  EXPECT_EQ(ready,
            std::make_pair(
                200, std::string("estate-exporter is ready: every listed tenant has been swept once\n")));
  // Ready means the tenant is on the page.
  const std::string page = scrape();
  // A tenant gets its zeros only when its listing is stored, so even this 0 proves that the sweep
  // reached the page.
  EXPECT_NE(page.find(endpoints("Slow", "good", "server", 0)), std::string::npos) << page;
  // The probes were no scrapes: this is the page's first.
  EXPECT_NE(page.find(line("estate_exporter_scrapes_total{code=\"200\"} 0")), std::string::npos) << page;
}

TEST_F(EndToEnd, JsonLogLinesCarryTheSameMessagesAsTheTextOnes) {
  ASSERT_TRUE(exporter_.start(std::string("{") + kCredentials + R"(, "hosts": ["region1"],
    "tenants": [{"id": "t-1", "name": "Acme", "host": "region1", "firewalls": [], "endpoints": []}]})",
                              "debug", true, {{"LOG_FORMAT", "json"}}))
      << exporter_.error();
  waitForPage({endpoints("Acme", "good", "server", 0)});
  // The page can show the tenant before the sweep has written its closing line. Waiting for that
  // line makes sure all the messages checked below are in the output.
  ASSERT_TRUE(exporter_.process().waitForStdoutLine("Routine firewalls and endpoints took"));
  std::vector<std::string> messages;
  for (const auto& entry : testsupport::parseJsonLogLines(exporter_.process().stdoutText())) {
    // The comparison covers the order of the keys as well, and an extra key fails it.
    EXPECT_EQ(entry.keys, (std::vector<std::string>{"level", "time", "msg"}));
    EXPECT_TRUE(testsupport::isJsonLogTime(entry.time)) << entry.time;
    // Level and message are joined so that one comparison checks both.
    messages.push_back(entry.level + " " + entry.msg);
  }
  // Must come before the two indexed reads below, which would otherwise go past the end of a short
  // list. Five are the two info lines and the three debug lines looked for here.
  ASSERT_GE(messages.size(), 5u);
  EXPECT_EQ(messages[0], "info " + exportertest::kNoEnvFile);
  EXPECT_EQ(messages[1],
            "info Started successfully and listen on port " + std::to_string(exporter_.port()) + "...");
  // The debug lines are looked for anywhere in the list, since only the first two messages have a
  // fixed place.
  EXPECT_THAT(messages, testing::Contains("debug Successfully getting 1 tenants"));
  EXPECT_THAT(messages, testing::Contains("debug Start processing Firewalls and Endpoints..."));
  EXPECT_THAT(messages,
              testing::Contains(testing::MatchesRegex("debug Routine firewalls and endpoints took [0-9]+s")));
  // The secret stays out of these lines too.
  EXPECT_EQ(exporter_.process().stdoutText().find(exportertest::kClientSecret), std::string::npos);
  // All log output goes to stdout in this format too.
  EXPECT_EQ(exporter_.process().stderrText(), "");
}

// The tenant name is fixed because both tenants of the test below are called Acme; only the ID
// tells their series apart.
std::string listingSeries(const char* family, const char* listing, const char* tenantID) {
  return std::string(family) + "{listing=\"" + listing + "\",tenant=\"Acme\",tenant_id=\"" + tenantID + "\"}";
}

// The exporter's own work on its page as a tenant's firewall listing is refused once and then
// stored again, with the calls the service asked to send again counted under their answers.
TEST_F(EndToEnd, OwnWorkShowsATenantRefusedAndBackSweepsAndCallsByAnswer) {
  // Two tenants of the same name, told apart by their ID. The second one's firewall listing
  // answers 403 at its second sweep; the first endpoint listing and the second tenant
  // listing are asked to come back later.
  start(std::string("{") + kCredentials + R"(, "hosts": ["region1", "region2"],
    "tenants": [
      {"id": "t-steady", "name": "Acme", "host": "region1",
       "firewalls": [{"id": "fw-s", "name": "Steady", "serialNumber": "S1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "endpoints": [{"id": "e1", "type": "server", "health": {"overall": "good"}}]},
      {"id": "t-flaky", "name": "Acme", "host": "region2",
       "firewalls": [{"id": "fw-f", "name": "Flaky", "serialNumber": "F1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "endpoints": []}
    ],
    "faults": [
      {"host": "region2", "path": "/firewall/v1/firewalls", "nth": 2, "status": 403,
       "body": {"error": "Forbidden"}},
      {"host": "region1", "path": "/endpoint/v1/endpoints", "nth": 1, "status": 429,
       "headers": {"Retry-After": "1"}, "body": {"error": "TooManyRequests"}},
      {"host": "global", "path": "/partner/v1/tenants", "nth": 2, "status": 503,
       "headers": {"Retry-After": "1"}, "body": {"error": "ServiceUnavailable"}}]})");
  // The fault hits the second firewall request on region2, so t-flaky has one stored sweep before
  // its refusal. That is why a last success exists to be compared.
  const std::string flakyUp = listingSeries("estate_exporter_tenant_listing_up", "firewalls", "t-flaky");
  const std::string flakySuccess =
      listingSeries("estate_exporter_tenant_listing_last_success_timestamp_seconds", "firewalls", "t-flaky");

  // Refused: 0, out of the sweep's list until the next tenant refresh, its last success kept.
  const std::string refused = waitForPage({line(flakyUp + " 0"), line("estate_exporter_tenants 1")});
  // The wait asks for both lines on one page. If they never came together, the later comparisons
  // would mean nothing, so the test stops here.
  ASSERT_EQ(valueOf(refused, flakyUp), 0) << refused;
  EXPECT_EQ(valueOf(refused, "estate_exporter_tenants"), 1) << refused;
  // Success is kept for each listing by itself: the refused firewalls leave the same tenant's
  // endpoints at 1.
  EXPECT_EQ(valueOf(refused, listingSeries("estate_exporter_tenant_listing_up", "endpoints", "t-flaky")), 1)
      << refused;
  EXPECT_EQ(valueOf(refused, listingSeries("estate_exporter_tenant_listing_up", "firewalls", "t-steady")), 1)
      << refused;
  const std::optional<double> storedBefore = valueOf(refused, flakySuccess);
  // An empty optional is less than any value. Without this check the later "moved on" comparison
  // would pass even if no first success had been stored. The same holds for the number of sweeps.
  ASSERT_TRUE(storedBefore) << "its first sweep was stored\n" << refused;
  const std::optional<double> sweepsThen = valueOf(refused, "estate_exporter_sweeps_total");
  ASSERT_TRUE(sweepsThen) << refused;

  std::this_thread::sleep_for(400ms);  // more sweeps, within the two seconds of the refusal
  const std::string stillRefused = scrape();
  if (valueOf(stillRefused, flakyUp) == 0) {  // unless a slow machine reached the refresh already
    EXPECT_EQ(valueOf(stillRefused, flakySuccess), storedBefore) << stillRefused;
  }
  // Sweeps go on for t-steady while t-flaky is out of the list.
  EXPECT_GT(valueOf(stillRefused, "estate_exporter_sweeps_total"), sweepsThen) << stillRefused;

  // Back after the tenant refresh: 1 again, the last success moved on.
  const std::string back = waitForPage({line(flakyUp + " 1"), line("estate_exporter_tenants 2")});
  // Each tenant listing stores the refused tenant again. The fault was for one request only, so
  // the next sweep succeeds.
  ASSERT_EQ(valueOf(back, flakyUp), 1) << back;
  EXPECT_EQ(valueOf(back, "estate_exporter_tenants"), 2) << back;
  EXPECT_GT(valueOf(back, flakySuccess), storedBefore) << back;
  const std::optional<double> sweptAt = valueOf(back, "estate_exporter_last_sweep_timestamp_seconds");
  // Taken after the page was fetched, so a sweep time on that page cannot be later than this.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(sweptAt) << back;
  EXPECT_LE(*sweptAt, now);
  // Sweeps follow each other within a second, so ten seconds is generous. The check mainly catches
  // a value in the wrong unit or one left at 0.
  EXPECT_GT(*sweptAt, now - 10);
  const std::optional<double> sweepTook = valueOf(back, "estate_exporter_last_sweep_duration_seconds");
  ASSERT_TRUE(sweepTook) << back;
  EXPECT_GE(*sweepTook, 0);
  EXPECT_LT(*sweepTook, 5);

  // Every call under its answer, the refused one and those sent again included, and as
  // many durations as calls.
  auto calls = [&](const char* code, const char* request) {
    // An answer code that never occurred has no series, which gives an empty optional and not 0.
    return valueOf(back, std::string("estate_exporter_api_requests_total{code=\"") + code + "\",request=\"" +
                             request + "\"}");
  };
  // Each of these three faults answers a single request, so its count is exactly 1. A retry that
  // succeeds is counted under 200.
  EXPECT_EQ(calls("403", "get_firewalls"), 1) << back;
  EXPECT_EQ(calls("429", "get_endpoints"), 1) << back;
  EXPECT_EQ(calls("503", "get_tenants"), 1) << back;
  // The first listing and the one sent again after the 503 make two.
  EXPECT_GE(calls("200", "get_tenants"), 2) << back;
  EXPECT_GE(calls("200", "login"), 1) << back;
  EXPECT_GE(calls("200", "whoami"), 1) << back;
  // Every firewall request got an answer, so the "error" code must have no series, not even a 0.
  EXPECT_EQ(calls("error", "get_firewalls"), std::nullopt) << back;
  for (const char* request : {"get_firewalls", "get_endpoints", "get_tenants"}) {
    double counted = 0;
    // A code may be missing for a request, as 429 is for the firewalls, and then adds 0. The four
    // codes are all that this scenario gives; an answer under another code would leave the sum
    // below the number of durations.
    for (const char* code : {"200", "403", "429", "503"}) counted += calls(code, request).value_or(0);
    const std::string histogram = "estate_exporter_api_request_duration_seconds";
    // Refused and repeated calls are timed as well. Three good tenant listings and one 503, for
    // example, must give a count of 4.
    EXPECT_EQ(valueOf(back, histogram + "_count{request=\"" + request + "\"}"), counted) << request << back;
    // The +Inf bucket takes in every duration, so it has to equal the count.
    EXPECT_EQ(valueOf(back, histogram + "_bucket{request=\"" + request + "\",le=\"+Inf\"}"), counted) << back;
  }
  EXPECT_NE(back.find("\n# TYPE estate_exporter_api_request_duration_seconds histogram\n"),
            std::string::npos);
}

}  // namespace
