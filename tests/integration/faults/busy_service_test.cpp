// A service that asks the exporter to come back later, end to end: the quick exporter (a
// Retry-After of N waits N tenths of a second) against a stand-in that answers busy now and
// then, or enforces a rate limit while several tenants are swept at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stand_in_exporter.hpp"
#include "support/texts.hpp"

namespace faulttest {

using namespace exportertest;
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

using testsupport::countOf;

// One tenant whose firewall and endpoint listings take two pages each.
std::string oneTenant(const std::string& faults) {
  return scenario(R"("hosts": ["region1"], "firewall_page_size": 1, "endpoint_page_size": 2,
    "tenants": [
      {"id": "t-busy", "name": "Busy", "host": "region1",
       "firewalls": [
         {"id": "fw-1", "name": "BusyFwOne", "serialNumber": "B1", "firmwareVersion": "1",
          "status": {"connected": true}},
         {"id": "fw-2", "name": "BusyFwTwo", "serialNumber": "B2", "firmwareVersion": "1",
          "status": {"connected": false}}],
       "endpoints": [
         {"id": "e-1", "type": "server", "health": {"overall": "bad"}},
         {"id": "e-2", "type": "computer", "health": {"overall": "good"}},
         {"id": "e-3", "type": "computer", "health": {"overall": "good"}}]}
    ],
    "faults": )" + faults);
}

struct BusyCase {
  std::string name;
  std::string faults;
  std::string path;      // the start of the path and query of the page answered busy
  size_t copies;         // how many times that page reaches the stand-in in the first sweep
  std::string waitLine;  // the debug line of each wait
  size_t waits;
  std::string fatal;  // the fatal line's text, or empty when the exporter lives on
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyService : public testing::TestWithParam<BusyCase> {};

TEST_P(BusyService, WaitsWhenToldThenCarriesOnOrFailsAsBefore) {
  const BusyCase& c = GetParam();
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(oneTenant(c.faults))) << exporter.error();
  if (c.fatal.empty()) {
    const std::string page = exporter.waitForPage(
        {"name=\"BusyFwTwo\"",
         "\nsophos_endpoints_status{status=\"good\",tenant=\"Busy\",type=\"workstation\"} 2\n"});
    EXPECT_THAT(page, HasSubstr("name=\"BusyFwTwo\""));
    EXPECT_THAT(page, HasSubstr("tenant=\"Busy\",type=\"workstation\"} 2\n"));
    EXPECT_FALSE(exporter.process().waitForExit(10ms));
  } else {
    ASSERT_TRUE(exporter.process().waitForExit(30s)) << exporter.process().stdoutText();
    EXPECT_THAT(logTexts(exporter.process().stdoutText(), "[FTAL]"), testing::ElementsAre(c.fatal));
  }
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(logTexts(out, "[ERRO]"), IsEmpty()) << out;
  if (c.fatal.empty()) {
    EXPECT_THAT(logTexts(out, "[FTAL]"), IsEmpty()) << out;
  }
  EXPECT_EQ(countOf(out, c.waitLine), c.waits) << out;

  // The busy page's copies in the first sweep: each after the wait it was told.
  std::vector<double> times;
  for (const auto& r : exporter.api().requests("region1")) {
    if (r.path.starts_with(c.path)) times.push_back(r.time);
  }
  ASSERT_GE(times.size(), c.copies);
  for (size_t i = 1; i < c.copies; ++i) EXPECT_GE(times[i] - times[i - 1], 0.1) << "copy " << i;
  if (!c.fatal.empty()) {
    EXPECT_EQ(times.size(), c.copies);  // nothing after the fatal line
  }
}

const std::string kSecondEndpointPage = "/endpoint/v1/endpoints?pageTotal=true&pageSize=100&pageFromKey=";
const std::string kFirstFirewallPage = "/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=1";

const BusyCase kBusyCases[] = {
    {"UnavailableTwiceThenServed",
     R"([{"host": "region1", "path": "/endpoint/v1/endpoints", "query": "pageFromKey", "count": 2,
          "status": 503, "body": "busy", "headers": {"Retry-After": "1"}}])",
     kSecondEndpointPage, 3, " get_endpoints: '503' answer, retrying in 1s\n", 2, ""},
    {"TooManyRequestsFourTimes",
     R"([{"host": "region1", "path": "/firewall/v1/firewalls", "count": 4, "status": 429,
          "body": "slow down", "headers": {"Retry-After": "1"}}])",
     kFirstFirewallPage, 4, " get_firewalls: '429' answer, retrying in 1s\n", 3,
     "get_firewalls: '429' is bad status code, result : slow down"},
    {"ComeBackInOverAMinute",
     R"([{"host": "region1", "path": "/firewall/v1/firewalls", "status": 503,
          "body": "maintenance", "headers": {"Retry-After": "61"}}])",
     kFirstFirewallPage, 1, "retrying in", 0,
     "get_firewalls: '503' is bad status code, result : maintenance"},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, BusyService, testing::ValuesIn(kBusyCases),
                         [](const auto& info) { return info.param.name; });

// ---- A rate limit while eight tenants are swept at once ----

constexpr int kTenants = 24;
constexpr size_t kConcurrency = 8;
constexpr size_t kPerTenant = 2;
constexpr size_t kPerClient = 20;
constexpr double kRetryAfterUnit = 0.1;  // what a Retry-After of 1 means to the quick exporter

std::string tenantNumber(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// Tenants on three hosts, with two firewall pages and two endpoint pages each; the stand-in
// lets through two calls per tenant and twenty in all in each 0.3 s.
std::string rateLimitedEstate() {
  std::string tenants;
  for (int i = 0; i < kTenants; ++i) {
    const std::string n = tenantNumber(i);
    if (i > 0) tenants += ",";
    tenants += R"({"id": "t-)" + n + R"(", "name": "Tenant )" + n + R"(", "host": "region)" +
               std::to_string(i % 3 + 1) + R"(", "firewalls": [)";
    for (const char* fw : {"a", "b"}) {
      tenants += std::string(*fw == 'b' ? "," : "") + R"({"id": "fw-)" + n + fw + R"(", "name": "Fw )" + n +
                 fw + R"(", "serialNumber": "S)" + n + fw +
                 R"(", "firmwareVersion": "1", "status": {"connected": true}})";
    }
    tenants += R"(], "endpoints": [{"id": "e1", "type": "server", "health": {"overall": "good"}},
      {"id": "e2", "type": "computer", "health": {"overall": "good"}},
      {"id": "e3", "type": "computer", "health": {"overall": "good"}}]})";
  }
  return scenario(R"("hosts": ["region1", "region2", "region3"], "firewall_page_size": 1,
    "endpoint_page_size": 2, "rate_limit": {"per_tenant": )" +
                  std::to_string(kPerTenant) + R"(, "per_client": )" + std::to_string(kPerClient) +
                  R"(, "window": 0.3, "retry_after_unit": 0.1}, "tenants": [)" + tenants + "]");
}

TEST(RateLimitedService, EightTenantsAtOnceStayWithinTheLimitsAndEverythingIsStored) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(rateLimitedEstate(), "debug", true, {{"SWEEP_CONCURRENCY", "8"}}))
      << exporter.error();
  std::vector<std::string> expected;
  for (int i = 0; i < kTenants; ++i) {
    const std::string n = tenantNumber(i);
    expected.push_back("name=\"Fw " + n + "a\"");
    expected.push_back("name=\"Fw " + n + "b\"");
    expected.push_back("\nsophos_endpoints_status{status=\"good\",tenant=\"Tenant " + n +
                       "\",type=\"workstation\"} 2\n");
  }
  const std::string page = exporter.waitForPage(expected, 60s);
  for (const std::string& text : expected) EXPECT_THAT(page, HasSubstr(text));
  std::this_thread::sleep_for(1s);  // some of a later sweep too
  EXPECT_FALSE(exporter.process().waitForExit(10ms));
  const std::string out = exporter.process().stdoutText();
  EXPECT_THAT(logTexts(out, "[ERRO]"), IsEmpty()) << out;
  EXPECT_THAT(logTexts(out, "[FTAL]"), IsEmpty()) << out;

  const std::vector<fakeapi::Recorded> requests = exporter.api().requests();
  std::map<std::pair<std::string, long>, size_t> perTenantWindow;
  std::map<long, size_t> perWindow;
  size_t refused = 0;
  double last = 0;
  for (const fakeapi::Recorded& r : requests) {
    last = std::max(last, r.time);
    if (!r.window) continue;  // the identity service is not limited
    ++perWindow[*r.window];
    if (auto tenant = r.header("X-Tenant-ID")) ++perTenantWindow[{*tenant, *r.window}];
    refused += r.retryAfter.has_value();
  }
  EXPECT_GT(refused, 0u) << "the limits were never reached";
  // Over the limit by no more than one refused call per listing in flight: a refused call
  // waits for a later window.
  for (const auto& [key, count] : perTenantWindow) {
    EXPECT_LE(count, kPerTenant + 2) << key.first << " in window " << key.second;
  }
  for (const auto& [window, count] : perWindow) {
    // Besides the listings, the tenant refresher and the token renewal call the service.
    EXPECT_LE(count, kPerClient + 2 * kConcurrency + 2) << "window " << window;
  }
  // Every refused call came back, and no sooner than it was told.
  for (const fakeapi::Recorded& r : requests) {
    if (!r.retryAfter || r.time > last - 0.5) continue;
    const fakeapi::Recorded* again = nullptr;
    for (const fakeapi::Recorded& later : requests) {
      if (later.time > r.time && later.host == r.host && later.path == r.path &&
          later.header("X-Tenant-ID") == r.header("X-Tenant-ID") && (!again || later.time < again->time)) {
        again = &later;
      }
    }
    ASSERT_NE(again, nullptr) << r.path;
    EXPECT_GE(again->time - r.time, *r.retryAfter * kRetryAfterUnit - 0.001) << r.path;
  }

  // Tenants side by side, never more than eight: each tenant of the first sweep is in hand
  // from its first call to the fourth call let through (its two pages of each listing).
  std::map<std::string, std::pair<double, double>> inHand;
  std::map<std::string, int> letThrough;
  for (const fakeapi::Recorded& r : requests) {
    auto tenant = r.header("X-Tenant-ID");
    if (!tenant) continue;
    auto [span, fresh] = inHand.try_emplace(*tenant, r.time, 0.0);
    if (!fresh && letThrough[*tenant] >= 4) continue;
    if (!r.retryAfter && ++letThrough[*tenant] == 4) span->second.second = r.time;
  }
  ASSERT_EQ(inHand.size(), static_cast<size_t>(kTenants));
  std::vector<std::pair<double, int>> events;
  for (const auto& [tenant, span] : inHand) {
    ASSERT_GT(span.second, 0.0) << tenant;
    events.push_back({span.first, +1});
    events.push_back({span.second, -1});
  }
  std::sort(events.begin(), events.end());
  int now = 0, most = 0;
  for (const auto& [time, change] : events) most = std::max(most, now += change);
  std::cout << refused << " of " << requests.size() << " calls refused; at most " << most
            << " tenants in hand at once\n";
  EXPECT_LE(most, static_cast<int>(kConcurrency));
  EXPECT_GE(most, 4) << "tenants were not swept side by side";
}

}  // namespace
}  // namespace faulttest
