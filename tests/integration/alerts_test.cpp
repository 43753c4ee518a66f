// Open alerts end to end: with EXTRA_METRICS naming alerts, the quick exporter lists every
// tenant's alerts beside its firewalls and endpoints and the page counts them; without it, no
// alert is ever asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "stand_in_exporter.hpp"

namespace {

using namespace std::chrono_literals;
using exportertest::line;
using exportertest::StandInExporter;
using exportertest::valueOf;
using testing::HasSubstr;

// Gives the series text without its value, so a caller adds " 2" and wraps it in line().
// Comparisons are made on plain text, so the labels must stay in this order. Label values are put
// in as they are, with no escaping.
std::string openAlerts(const std::string& category, const std::string& product, const std::string& severity,
                       const std::string& tenant, const std::string& tenantID) {
  return "sophos_alerts_open{category=\"" + category + "\",product=\"" + product + "\",severity=\"" +
         severity + "\",tenant=\"" + tenant + "\",tenant_id=\"" + tenantID + "\"}";
}

// This family has no category or product label: one series covers every alert of a severity at one
// tenant.
std::string oldestAlert(const std::string& severity, const std::string& tenant, const std::string& tenantID) {
  return "sophos_alerts_oldest_raised_timestamp_seconds{severity=\"" + severity + "\",tenant=\"" + tenant +
         "\",tenant_id=\"" + tenantID + "\"}";
}

// Matching at position 0 also counts requests with a query string, such as those for later pages.
// Each comparison adds 0 or 1.
size_t alertRequests(fakeapi::FakeApi& api) {
  size_t n = 0;
  for (const auto& r : api.requests()) n += r.path.rfind("/common/v1/alerts", 0) == 0;
  return n;
}

// Acme on region1 has three alerts over two pages; from its second listing on, the service
// answers with one other alert instead. Another Acme on region2 has one alert, asked again
// after a busy answer; Locked may not have its alerts read.
const std::string kAlertsOn = exportertest::scenario(R"("hosts": ["region1", "region2"],
    "alert_page_size": 2,
    "tenants": [
      {"id": "t-acme", "name": "Acme", "host": "region1",
       "firewalls": [{"id": "fw-a", "name": "Alpha", "serialNumber": "A1", "firmwareVersion": "1",
                      "status": {"connected": true}}],
       "alerts": [
         {"id": "a1", "severity": "high", "category": "malware", "product": "endpoint",
          "raisedAt": "2024-06-01T07:15:42.25Z"},
         {"id": "a2", "severity": "high", "category": "malware", "product": "endpoint",
          "raisedAt": "2024-06-01T10:00:00+02:00"},
         {"id": "a3", "severity": "low", "category": "connectivity"}]},
      {"id": "t-acme-2", "name": "Acme", "host": "region2",
       "alerts": [{"id": "b1", "severity": "medium", "category": "policy", "product": "server",
                   "raisedAt": "2024-05-31T23:00:00Z"}]},
      {"id": "t-locked", "name": "Locked", "host": "region2", "alerts_forbidden": true,
       "firewalls": [{"id": "fw-l", "name": "Lima", "serialNumber": "L1", "firmwareVersion": "1",
                      "status": {"connected": false}}],
       "endpoints": [{"id": "e-l", "type": "server", "health": {"overall": "bad"}}],
       "alerts": [{"id": "c1", "severity": "high"}]}
    ],
    "faults": [
      {"host": "region1", "path": "/common/v1/alerts", "nth": 3, "count": 100000, "status": 200,
       "body": {"items": [{"id": "a4", "severity": "low", "category": "policy", "product": "server"}],
                "pages": {"nextKey": ""}}},
      {"host": "region2", "path": "/common/v1/alerts", "nth": 1, "status": 429,
       "headers": {"Retry-After": "1"}, "body": {"error": "TooManyRequests"}}])");

// Acme's first listing takes requests 1 and 2, because three alerts at two a page need two pages.
// The fault on region1 starts at request 3, so the second listing is the first to see a4. Changing
// the page size or the number of alerts moves that border, and "nth" must move with it.
TEST(AlertsEndToEnd, PageCountsOpenAlertsPerTenantAndARefusalKeepsTheTenantWatched) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(kAlertsOn, "debug", true, {{"EXTRA_METRICS", "alerts"}})) << exporter.error();

  // The first listing of Acme, over two pages.
  const std::string first =
      exporter.waitForPage({line(openAlerts("malware", "endpoint", "high", "Acme", "t-acme") + " 2")});
  // a3 names no product and is counted as "unknown". It is also the alert on the second page, so
  // this line shows that both pages went into one count.
  EXPECT_THAT(first, HasSubstr(line(openAlerts("connectivity", "unknown", "low", "Acme", "t-acme") + " 1")));
  // a2 was raised at 10:00 with an offset of two hours, which is 08:00 UTC, so a1 at 07:15:42.25
  // UTC is the oldest. Midnight of that day is 1717200000, and 26142.25 seconds later gives this
  // value, fraction kept. It is read from the saved page because the next sweep replaces the
  // counts.
  EXPECT_EQ(valueOf(first, oldestAlert("high", "Acme", "t-acme")), 1717226142.25) << first;
  // a3 has no raisedAt, so its severity gets no series at all. A 0 here would read as an alert
  // from 1970.
  EXPECT_EQ(valueOf(first, oldestAlert("low", "Acme", "t-acme")), std::nullopt) << "no raise time\n" << first;

  // Then every sweep finds Acme's other alert: its counts are replaced whole.
  const std::string later =
      exporter.waitForPage({line(openAlerts("policy", "server", "low", "Acme", "t-acme") + " 1"),
                            line(openAlerts("policy", "server", "medium", "Acme", "t-acme-2") + " 1"),
                            line("estate_exporter_tenant_listing_up{listing=\"alerts\",tenant=\"Locked\","
                                 "tenant_id=\"t-locked\"} 0")});
  // a1 and a2 are gone from the service's answer. Their series must go too, in both alert
  // families, instead of staying at the old count or dropping to 0.
  EXPECT_EQ(later.find("severity=\"high\",tenant=\"Acme\""), std::string::npos) << later;
  // 23:00 UTC on the day before is 3600 seconds short of 1717200000. The tenant ID keeps this
  // value apart from the other tenant named Acme.
  EXPECT_EQ(valueOf(later, oldestAlert("medium", "Acme", "t-acme-2")), 1717196400) << later;
  // Locked's alerts were never read: none of its series.
  for (const std::string& l : exportertest::linesOf(later)) {
    // The filter is needed because the listing_up line waited for above does name t-locked, and
    // rightly so.
    if (l.rfind("sophos_alerts_", 0) == 0) {
      EXPECT_THAT(l, testing::Not(HasSubstr("t-locked")));
    }
  }
  EXPECT_EQ(
      valueOf(later,
              "estate_exporter_tenant_listing_up{listing=\"alerts\",tenant=\"Acme\",tenant_id=\"t-acme\"}"),
      1)
      << later;

  // Locked stays in the sweep's list: its firewalls and endpoints keep coming, every sweep.
  const size_t lockedBefore = exporter.requestsFor("t-locked", "/firewall/v1/firewalls");
  // Both counts are taken before the pause, so the checks below measure only what happened during
  // it.
  const size_t listingsBefore = exporter.tenantListings();
  std::this_thread::sleep_for(1500ms);
  const std::string page = exporter.scrape();
  // At a sweep about every 0.3 s the pause holds around five, and three leaves room for a slow
  // machine. Together with the next check this shows that Locked was never dropped: a dropped
  // tenant comes back only with a tenant listing, and at most one happened here.
  EXPECT_GE(exporter.requestsFor("t-locked", "/firewall/v1/firewalls"), lockedBefore + 3);
  EXPECT_LE(exporter.tenantListings(), listingsBefore + 1);
  EXPECT_THAT(
      page,
      HasSubstr(line("sophos_firewall_up{name=\"Lima\",serial=\"L1\",tenant=\"Locked\",version=\"1\"} 0")));
  EXPECT_THAT(page,
              HasSubstr(line("sophos_endpoints_status{status=\"bad\",tenant=\"Locked\",type=\"server\"} 1")));
  // The gauge counts the tenants in the sweep's list, so 3 includes Locked despite its refused
  // alerts.
  EXPECT_EQ(valueOf(page, "estate_exporter_tenants"), 3) << page;
  EXPECT_EQ(valueOf(page,
                    "estate_exporter_tenant_listing_up{listing=\"firewalls\",tenant=\"Locked\",tenant_id=\"t-"
                    "locked\"}"),
            1);

  // Every alert call under its answer, the busy one waited out and sent again.
  auto calls = [&](const char* code) {
    // Reads the page saved above, so all the counts belong to one moment. A code that never
    // occurred gives an empty optional, which compares less than any number and so fails the
    // checks below.
    return valueOf(page, std::string("estate_exporter_api_requests_total{code=\"") + code +
                             "\",request=\"get_alerts\"}");
  };
  // Acme's first listing alone makes two of these calls, and each later sweep adds more. Locked's
  // 403 comes back at every sweep, so two of them show that a refusal does not stop the asking.
  // The 429 fault applies to a single request, hence exactly 1.
  EXPECT_GE(calls("200"), 4) << page;
  EXPECT_GE(calls("403"), 2) << page;
  EXPECT_EQ(calls("429"), 1) << page;
  EXPECT_TRUE(valueOf(page, "estate_exporter_api_request_duration_seconds_count{request=\"get_alerts\"}"))
      << page;
  // The alert requests carry the tenant's header, as the endpoint requests do.
  for (const auto& r : exporter.api().requests("region1")) {
    // Acme is the only tenant on region1, so each alert request there must carry its ID.
    if (r.path.rfind("/common/v1/alerts", 0) == 0) {
      EXPECT_EQ(r.header("X-Tenant-ID"), "t-acme") << r.path;
    }
  }
  // An empty result after 10 ms means the process is still running.
  EXPECT_FALSE(exporter.process().waitForExit(10ms));
  // Neither the refused alerts nor the busy answer may be logged at error level.
  EXPECT_THAT(exportertest::logTexts(exporter.process().stdoutText(), "[ERRO]"), testing::IsEmpty());
}

// Each case gets its own exporter but the same scenario as above, alerts included, so a stray
// alert request would be recorded and would change the page.
TEST(AlertsEndToEnd, WithoutAlertsInExtraMetricsNoAlertIsAskedFor) {
  struct Case {
    const char* name;
    exportertest::Environment extra;
  } cases[] = {
      {"unset", {}}, {"empty", {{"EXTRA_METRICS", ""}}}, {"posture only", {{"EXTRA_METRICS", "posture"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInExporter exporter;
    ASSERT_TRUE(exporter.start(kAlertsOn, "debug", true, c.extra)) << exporter.error();
    // The leading newline ties the match to the start of a sample line. The page itself is not
    // needed; the wait only makes sure a first sweep was stored.
    exporter.waitForPage({"\nsophos_firewall_up{name=\"Alpha\""});
    // A few sweeps (every ~0.3 s).
    const size_t before = exporter.requestsFor("t-acme", "/firewall/v1/firewalls");
    // Ends as soon as three more sweeps were seen, or after 10 s. The count is checked again after
    // the loop, so running out of time fails the test.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         exporter.requestsFor("t-acme", "/firewall/v1/firewalls") < before + 3 &&
         std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(100ms);
    }
    const std::string page = exporter.scrape();
    EXPECT_GE(exporter.requestsFor("t-acme", "/firewall/v1/firewalls"), before + 3);
    // Counted over all tenants and hosts, not just Acme.
    EXPECT_EQ(alertRequests(exporter.api()), 0u);
    EXPECT_EQ(page.find("sophos_alerts_"), std::string::npos) << page;
    // The exporter's own families must not mention alerts either, neither as a listing nor as a
    // request.
    EXPECT_EQ(page.find("listing=\"alerts\""), std::string::npos) << page;
    EXPECT_EQ(page.find("get_alerts"), std::string::npos) << page;
  }
}

// The fault names no "nth", so the very first alert request gets the 500. ON_API_FAILURE is not
// set here, and the process is expected to end.
TEST(AlertsEndToEnd, AnAlertAnswerOfAnotherStatusEndsTheProcessAsForEveryListing) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(exportertest::scenario(R"("hosts": ["region1"],
      "tenants": [{"id": "t-1", "name": "One", "host": "region1"}],
      "faults": [{"path": "/common/v1/alerts", "status": 500, "body": "alerts unavailable"}])"),
                             "debug", true, {{"EXTRA_METRICS", "alerts"}}))
      << exporter.error();
  // 30 s is only the upper limit. An empty status means the process was still running, and its log
  // is then printed.
  auto status = exporter.process().waitForExit(30s);
  ASSERT_TRUE(status) << exporter.process().stdoutText();
  EXPECT_EQ(status->code, 1);
  const std::vector<std::string> fatal = exportertest::logTexts(exporter.process().stdoutText(), "[FTAL]");
  // Comparing the whole list also proves that there is just one fatal line. The answer's body
  // appears in it word for word.
  EXPECT_EQ(fatal,
            (std::vector<std::string>{"get_alerts: '500' is bad status code, result : alerts unavailable"}));
}

}  // namespace
