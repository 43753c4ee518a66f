// A real Prometheus server scraping the exporter: it must accept the page in the text format
// and, when it asks for it, in the delimited Protocol Buffers format, store every firewall
// and endpoint sample with its exact labels and value, and evaluate the project's alerting
// rules and dashboard queries against them.
#include <gtest/gtest.h>

#include <simdjson.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "query.hpp"
#include "stack.hpp"
#include "support/tls_client.hpp"

namespace promtest {
namespace {

using namespace std::chrono_literals;

// Acme has both firewall states and every endpoint kind and health, with near misses
// ("Server" and "Good" in capitals), and open alerts; Globex is on another regional host,
// with one alert; Empty Co has nothing; Locked refuses access, so none of its data may
// appear. The posture fields (EXTRA_METRICS=posture): Bravo is suspended and reports nothing
// else; tamper protection is off on a2 and not reported on a5; a2 and g2 are isolated; a2 and
// a6 were last seen long ago, a1, a3 and g3 are seen ahead of time (an age of 0), the others
// never.
const char* kScenario = R"({
  "client_id": "prom-client", "client_secret": "prom-secret", "partner_id": "partner-prom",
  "hosts": ["region1", "region2"],
  "tenants": [
    {"id": "t-acme", "name": "Acme", "host": "region1",
     "firewalls": [
       {"id": "fw-a", "name": "Alpha", "serialNumber": "A-100", "firmwareVersion": "19.5.3",
        "model": "XGS2100", "cluster": {"id": "c-1", "mode": "activePassive", "status": "primary"},
        "status": {"connected": true, "managing": "approved", "reporting": "approved"},
        "statusChangedAt": "2024-05-01T10:00:00Z"},
       {"id": "fw-b", "name": "Bravo", "serialNumber": "B-200", "firmwareVersion": "20.0.0",
        "status": {"connected": false, "suspended": true}}],
     "endpoints": [
       {"id": "a1", "type": "server", "health": {"overall": "good", "threats": {"status": "good"}},
        "tamperProtectionEnabled": true, "lastSeenAt": "2999-01-01T00:00:00Z",
        "assignedProducts": [{"code": "interceptX", "version": "2024.1", "status": "installed"}]},
       {"id": "a2", "type": "server", "health": {"overall": "bad", "threats": {"status": "bad"}},
        "tamperProtectionEnabled": false, "isolation": {"status": "isolated"}, "lastSeenAt": "2020-01-01T00:00:00Z"},
       {"id": "a3", "type": "server", "health": {"overall": "Good"}, "tamperProtectionEnabled": true,
        "lastSeenAt": "2999-01-01T00:00:00Z"},
       {"id": "a4", "type": "computer", "health": {"overall": "suspicious", "threats": {"status": "suspicious"}},
        "tamperProtectionEnabled": true,
        "assignedProducts": [{"code": "interceptX", "version": "2023.4", "status": "installed"}]},
       {"id": "a5", "type": "computer"},
       {"id": "a6", "type": "securityVm", "health": {"overall": "good"}, "tamperProtectionEnabled": true,
        "lastSeenAt": "2020-01-01T00:00:00Z"},
       {"id": "a7", "type": "Server", "health": {"overall": "good"}, "tamperProtectionEnabled": true,
        "assignedProducts": [{"code": "xdr"}]}],
     "alerts": [
       {"id": "al1", "severity": "high", "category": "malware", "product": "endpoint",
        "raisedAt": "2024-06-01T07:15:42.5Z"},
       {"id": "al2", "severity": "high", "category": "malware", "product": "endpoint",
        "raisedAt": "2024-06-02T07:15:42Z"},
       {"id": "al3", "severity": "low", "category": "policy"}]},
    {"id": "t-globex", "name": "Globex", "host": "region2",
     "firewalls": [
       {"id": "fw-c", "name": "Charlie", "serialNumber": "C-300", "firmwareVersion": "19.0.1",
        "model": "XGS3300", "status": {"connected": true, "suspended": false, "managing": "approved",
        "reporting": "approved"}, "statusChangedAt": "2024-05-02T08:30:00.5Z"}],
     "endpoints": [
       {"id": "g1", "type": "computer", "health": {"overall": "bad"}, "tamperProtectionEnabled": true},
       {"id": "g2", "type": "computer", "health": {"overall": "bad"}, "tamperProtectionEnabled": true,
        "isolation": {"status": "isolated"}},
       {"id": "g3", "type": "server", "health": {"overall": "suspicious"}, "tamperProtectionEnabled": true,
        "lastSeenAt": "2999-01-01T00:00:00Z"}],
     "alerts": [{"id": "al4", "severity": "medium", "category": "connectivity", "product": "firewall",
                 "raisedAt": "2024-06-01T08:00:00+02:00"}]},
    {"id": "t-empty", "name": "Empty Co", "host": "region2", "firewalls": [], "endpoints": []},
    {"id": "t-locked", "name": "Locked", "host": "region1", "forbidden": true,
     "firewalls": [
       {"id": "fw-h", "name": "Hidden", "serialNumber": "H-400", "firmwareVersion": "19.5.3",
        "status": {"connected": false, "suspended": true}}],
     "endpoints": [{"id": "l1", "type": "server", "health": {"overall": "bad"}}],
     "alerts": [{"id": "al5", "severity": "high"}]}
  ]})";

// The exporter's setting that puts the posture families on its page.
const exportertest::Environment kPosture = {{"EXTRA_METRICS", "posture"}};

// What EXTRA_METRICS=alerts adds to the page of that estate.
const exportertest::Environment kAlertsOn = {{"EXTRA_METRICS", "alerts"}};

// Every optional family at once, as the dashboard shows them; a cap below Acme's four unhealthy
// endpoints and Globex's three, so that the panel of tenants with unlisted ones has some.
const exportertest::Environment kEverything = {{"EXTRA_METRICS", "posture,alerts,unhealthy"},
                                               {"UNHEALTHY_ENDPOINTS_PER_TENANT", "2"}};

Series expectedFirewalls() {
  return {
      {{{"name", "Alpha"}, {"serial", "A-100"}, {"tenant", "Acme"}, {"version", "19.5.3"}}, "1"},
      {{{"name", "Bravo"}, {"serial", "B-200"}, {"tenant", "Acme"}, {"version", "20.0.0"}}, "0"},
      {{{"name", "Charlie"}, {"serial", "C-300"}, {"tenant", "Globex"}, {"version", "19.0.1"}}, "1"},
  };
}

Series expectedEndpoints() {
  // Eight samples per tenant, zero unless listed below.
  Series series;
  for (const char* tenant : {"Acme", "Globex", "Empty Co"}) {
    for (const char* status : {"bad", "good", "suspicious", "unknown"}) {
      for (const char* type : {"server", "workstation"}) {
        series[{{"status", status}, {"tenant", tenant}, {"type", type}}] = "0";
      }
    }
  }
  auto set = [&](const char* tenant, const char* status, const char* type, const char* n) {
    series[{{"status", status}, {"tenant", tenant}, {"type", type}}] = n;
  };
  set("Acme", "bad", "server", "1");
  set("Acme", "good", "server", "1");
  set("Acme", "unknown", "server", "1");
  set("Acme", "good", "workstation", "2");
  set("Acme", "suspicious", "workstation", "1");
  set("Acme", "unknown", "workstation", "1");
  set("Globex", "bad", "workstation", "2");
  set("Globex", "suspicious", "server", "1");
  return series;
}

std::string describe(const Series& series) {
  std::ostringstream out;
  for (const auto& [labels, value] : series) {
    out << "  {";
    for (const auto& [name, text] : labels) out << name << "=\"" << text << "\",";
    out << "} " << value << "\n";
  }
  return out.str();
}

// Calls `check` until it returns true or a minute has passed; gives its last result.
bool eventually(const std::function<bool()>& check) {
  for (auto deadline = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(250ms)) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// Waits until the query gives exactly `expected`; fails with the last answer otherwise.
void expectSeries(const Stack& stack, const std::string& promql, const Series& expected) {
  Series last;
  std::string error;
  bool matched = eventually([&] {
    auto series = instantQuery(stack.prometheusPort(), promql, error);
    if (series) last = *series;
    return series && *series == expected;
  });
  EXPECT_TRUE(matched) << promql << "\nexpected:\n"
                       << describe(expected) << "last answer:\n"
                       << describe(last) << error << "\n"
                       << stack.logs();
}

class PrometheusTest : public testing::Test {
 protected:
  void SetUp() override {
    if (prometheusProgram().empty()) GTEST_SKIP() << "Prometheus is not installed (scripts/install-deps)";
  }

  void start(const std::vector<std::string>& flags, const Protection& protection = {},
             const std::string& scenario = kScenario, const RuleEdits& ruleEdits = {},
             const exportertest::Environment& exporterSettings = {}) {
    stack_ = std::make_unique<Stack>(scenario, flags, protection, ruleEdits, exporterSettings);
    ASSERT_EQ(stack_->error(), "") << stack_->logs();
  }

  void expectTheEstate() {
    expectSeries(*stack_, std::string("up{job=\"") + kJob + "\"}", {{{}, "1"}});
    expectSeries(*stack_, "sophos_firewall_up", expectedFirewalls());
    expectSeries(*stack_, "sophos_endpoints_status", expectedEndpoints());
  }

  // The histogram of the exporter's API calls as Prometheus stored it: every bucket up to
  // +Inf (which the protobuf form leaves to the count), and quantiles computed from them.
  void expectCallDurationQuantiles() {
    Series buckets;
    std::string error;
    const std::string selector =
        "estate_exporter_api_request_duration_seconds_bucket{request=\"get_firewalls\"}";
    EXPECT_TRUE(eventually([&] {
      auto series = instantQuery(stack_->prometheusPort(), selector, error);
      if (series) buckets = *series;
      return buckets.size() == 11;
    })) << error
        << describe(buckets);
    // By number: Prometheus writes the bounds it read from protobuf in a form of its own ("1.0").
    std::set<double> bounds;
    for (const auto& [labels, value] : buckets) bounds.insert(std::strtod(labels.at("le").c_str(), nullptr));
    EXPECT_EQ(bounds, (std::set<double>{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, HUGE_VAL}))
        << describe(buckets);
    const std::string quantile =
        "histogram_quantile(0.9, sum by (le, request) "
        "(rate(estate_exporter_api_request_duration_seconds_bucket{request=\"get_firewalls\"}[1m])))";
    Series last;
    EXPECT_TRUE(eventually([&] {
      auto series = instantQuery(stack_->prometheusPort(), quantile, error);
      if (series) last = *series;
      if (last.size() != 1) return false;
      const double seconds = std::strtod(last.begin()->second.c_str(), nullptr);
      return seconds > 0 && seconds <= 60;
    })) << quantile
        << "\n"
        << error << describe(last);
  }

  std::unique_ptr<Stack> stack_;
};

struct FormatCase {
  std::vector<std::string> flags;
  const char* acceptBegins;  // what Prometheus asks for first
  const char* contentType;   // what the exporter must answer
};

using Prometheus = PrometheusTest;

// Prometheus stores the estate from the format it negotiated, and the relay shows that the
// exporter answered every scrape in that format.
class PrometheusFormat : public PrometheusTest {
 protected:
  void expectStoredFrom(const FormatCase& format) {
    start(format.flags);
    expectTheEstate();
    expectCallDurationQuantiles();

    const std::vector<Exchange> exchanges = stack_->relay().exchanges();
    ASSERT_FALSE(exchanges.empty());
    for (const Exchange& exchange : exchanges) {
      EXPECT_EQ(exchange.requestHeader("Accept").rfind(format.acceptBegins, 0), 0u) << exchange.requestHead;
      EXPECT_EQ(exchange.response.status, 200);
      EXPECT_EQ(exchange.response.header("Content-Type"), format.contentType);
      EXPECT_EQ(exchange.response.header("Content-Encoding"), "gzip") << exchange.requestHead;
    }
  }
};

TEST_F(PrometheusFormat, StoresTheEstateFromTheTextFormatByDefault) {
  expectStoredFrom({{}, "application/openmetrics-text;", "text/plain; version=0.0.4; charset=utf-8"});
}

TEST_F(PrometheusFormat, StoresTheEstateFromDelimitedProtobufWithNativeHistograms) {
  // With native histograms on, Prometheus offers the delimited Protocol Buffers format first,
  // ahead of OpenMetrics and text.
  expectStoredFrom(
      {{"--enable-feature=native-histograms"},
       "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited,",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited"});
}

// Prometheus through a protected port: over TLS with a password, and over mutual TLS, in
// the text format and in the delimited Protocol Buffers format that native histograms ask for.
enum class Guard { Password, MutualTls };

struct SecureCase {
  const char* name;
  Guard guard;
  std::vector<std::string> flags;
};

void PrintTo(const SecureCase& c, std::ostream* out) { *out << c.name; }

class PrometheusSecure : public PrometheusTest, public testing::WithParamInterface<SecureCase> {
 protected:
  static Protection protection(Guard guard) {
    std::string error;
    const std::string files = testsupport::tlsFilesDirectory(error);
    EXPECT_NE(files, "") << error;
    Protection protection;
    protection.webConfig =
        "tls_server_config:\n  cert_file: " + files + "/server.pem\n  key_file: " + files + "/server.key\n";
    protection.scrapeJob = "    scheme: https\n    tls_config:\n      ca_file: " + files + "/ca.pem\n";
    if (guard == Guard::MutualTls) {
      protection.webConfig +=
          "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + files + "/ca.pem\n";
      protection.scrapeJob +=
          "      cert_file: " + files + "/client.pem\n      key_file: " + files + "/client.key\n";
    } else {
      const std::string hash = testsupport::bcryptHash("prometheus's password", 10);
      EXPECT_NE(hash, "");
      protection.webConfig += "basic_auth_users:\n  prometheus: '" + hash + "'\n";
      protection.scrapeJob +=
          "    basic_auth:\n      username: prometheus\n      password: \"prometheus's password\"\n";
    }
    return protection;
  }
};

TEST_P(PrometheusSecure, ScrapesTheEstate) {
  start(GetParam().flags, protection(GetParam().guard));
  expectTheEstate();
}

INSTANTIATE_TEST_SUITE_P(
    Guards, PrometheusSecure,
    testing::Values(
        SecureCase{"PasswordOverTlsText", Guard::Password, {}},
        SecureCase{"PasswordOverTlsProtobuf", Guard::Password, {"--enable-feature=native-histograms"}},
        SecureCase{"MutualTlsText", Guard::MutualTls, {}},
        SecureCase{"MutualTlsProtobuf", Guard::MutualTls, {"--enable-feature=native-histograms"}}),
    [](const testing::TestParamInfo<SecureCase>& info) { return std::string(info.param.name); });

// Which alerts of deploy/estate-exporter-alerts.yml the scenario raises, by name and the
// labels that tell them apart. Their "for" periods keep them pending during the test.
std::set<std::vector<std::string>> alertKeys(const std::map<LabelSet, std::string>& alerts) {
  std::set<std::vector<std::string>> keys;
  for (const auto& [labels, state] : alerts) {
    auto get = [&](const char* name) {
      auto it = labels.find(name);
      return it == labels.end() ? std::string() : it->second;
    };
    keys.insert({get("alertname"), get("tenant"), get("name"), get("type"), get("listing"), get("request"),
                 get("code"), state});
  }
  return keys;
}

using AlertKeys = std::set<std::vector<std::string>>;

// Waits until the active alerts whose names `considered` takes are exactly `expected`; fails
// with the last ones seen otherwise.
void expectActiveAlerts(Stack& stack, const std::function<bool(const std::string& name)>& considered,
                        const AlertKeys& expected) {
  AlertKeys last;
  std::string error;
  EXPECT_TRUE(eventually([&] {
    auto alerts = activeAlerts(stack.prometheusPort(), error);
    if (!alerts) return false;
    last = alertKeys(*alerts);
    std::erase_if(last, [&](const std::vector<std::string>& key) { return !considered(key[0]); });
    return last == expected;
  })) << error
      << testing::PrintToString(last) << stack.logs();
}

// The sweep alerts with the quick exporter's periods: a pause of 0.3 s between sweeps, and a
// first sweep due within a second of start-up.
const RuleEdits kQuickSweepRules = {{"3 * (90 + ", "3 * (0.3 + "},
                                    {"process_start_time_seconds > 900", "process_start_time_seconds > 1"}};

// The estate with the exporter's own troubles: its first sweep hangs for eight seconds on two
// firewall listings (long enough for Prometheus to start and see it whatever the machine's
// load), a later one for four after a short one, and the service keeps asking, every fourth
// endpoint listing of a host for many sweeps, for the listing to be sent again. (Prometheus
// counts only what a counter gains once its series exists, so busy answers must go on after
// its first scrapes, whenever those come.)
std::string troubledEstate() {
  std::string scenario = kScenario;
  std::string faults = R"(,
  "faults": [
    {"host": "region1", "path": "/firewall/v1/firewalls", "nth": 1, "delay": 4},
    {"host": "region2", "path": "/firewall/v1/firewalls", "nth": 1, "delay": 4},
    {"host": "region1", "path": "/firewall/v1/firewalls", "nth": 6, "delay": 4})";
  for (int nth = 4; nth <= 120; nth += 4) {
    faults += R"(,
    {"host": "region2", "path": "/endpoint/v1/endpoints", "nth": )" +
              std::to_string(nth) +
              R"(, "status": 429, "headers": {"Retry-After": "1"}, "body": {"error": "TooManyRequests"}})";
  }
  scenario.insert(scenario.rfind('}'), faults + "]");
  return scenario;
}

TEST_F(Prometheus, DeployedAlertRulesFireOnTheEstatesProblemsOnly) {
  start({}, {}, troubledEstate(), kQuickSweepRules);
  expectTheEstate();

  // Pending for as long as their trouble lasts: the estate's, the refused tenant's two
  // listings, and the busy answers that keep coming.
  const std::set<std::vector<std::string>> expected = {
      {"SophosFirewallDisconnected", "Acme", "Bravo", "", "", "", "", "pending"},
      {"SophosEndpointsBadHealth", "Acme", "", "server", "", "", "", "pending"},
      {"SophosEndpointsBadHealth", "Globex", "", "workstation", "", "", "", "pending"},
      {"SophosEndpointsSuspicious", "Acme", "", "workstation", "", "", "", "pending"},
      {"SophosEndpointsSuspicious", "Globex", "", "server", "", "", "", "pending"},
      {"EstateExporterTenantListingRefused", "Locked", "", "", "firewalls", "", "", "pending"},
      {"EstateExporterTenantListingRefused", "Locked", "", "", "endpoints", "", "", "pending"},
      {"EstateExporterApiErrors", "", "", "", "", "get_endpoints", "429", "pending"},
  };
  // Pending while a sweep hangs only.
  const std::set<std::string> whileHanging = {"EstateExporterNoSweepSinceStart", "EstateExporterSweepStale"};
  expectActiveAlerts(
      *stack_, [&](const std::string& name) { return !whileHanging.contains(name); }, expected);

  // The hanging sweeps raised their alerts while they lasted: no sweep yet a second after
  // start-up, then none for three times the period.
  const std::string raised =
      "count by (alertname) (max_over_time(ALERTS{alertstate=\"pending\",alertname=~\"" +
      *whileHanging.begin() + "|" + *whileHanging.rbegin() + "\"}[5m]))";
  Series seen;
  std::string error;
  EXPECT_TRUE(eventually([&] {
    auto series = instantQuery(stack_->prometheusPort(), raised, error);
    if (series) seen = *series;
    return seen.size() == whileHanging.size();
  })) << error
      << describe(seen) << stack_->logs();
  for (const std::string& name : whileHanging) EXPECT_EQ(seen.count({{"alertname", name}}), 1u) << name;

  std::map<std::string, std::string> health;
  ASSERT_TRUE(eventually([&] {
    auto rules = ruleHealth(stack_->prometheusPort(), error);
    if (rules) health = *rules;
    for (const auto& [name, state] : health) {
      if (state == "unknown") return false;  // not evaluated yet
    }
    return !health.empty();
  })) << error;
  const std::map<std::string, std::string> allHealthy = {
      {"EstateExporterApiErrorRate", "ok"},  {"EstateExporterApiErrors", "ok"},
      {"EstateExporterDown", "ok"},          {"EstateExporterNoSweepSinceStart", "ok"},
      {"EstateExporterSweepStale", "ok"},    {"EstateExporterTenantListingRefused", "ok"},
      {"SophosEndpointsBadHealth", "ok"},    {"SophosEndpointsNotSeen", "ok"},
      {"SophosEndpointsSuspicious", "ok"},   {"SophosEndpointsTamperProtectionDisabled", "ok"},
      {"SophosFirewallDisconnected", "ok"},  {"SophosFirewallSuspended", "ok"},
      {"SophosHighSeverityAlertOpen", "ok"}, {"SophosEndpointBad", "ok"}};
  EXPECT_EQ(health, allHealthy);
}

// The posture families as Prometheus stores them, from the text format and from delimited
// Protocol Buffers, and the posture alerts pending on the estate's problems only.
TEST_F(Prometheus, StoresThePostureFamiliesAndTheirAlertsFire) {
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--enable-feature=native-histograms"}}) {
    SCOPED_TRACE(flags.empty() ? "text" : "protobuf");
    start(flags, {}, kScenario, {}, kPosture);
    expectTheEstate();
    // The series of a per-tenant family: server, then workstation values, for Acme, Globex and
    // Empty Co.
    auto perTenant = [](const std::vector<std::pair<const char*, const char*>>& values) {
      const char* const tenants[] = {"Acme", "Globex", "Empty Co"};
      Series series;
      for (std::size_t i = 0; i < std::size(tenants); ++i) {
        series[{{"tenant", tenants[i]}, {"type", "server"}}] = values.at(i).first;
        series[{{"tenant", tenants[i]}, {"type", "workstation"}}] = values.at(i).second;
      }
      return series;
    };
    expectSeries(*stack_, "sophos_endpoints_tamper_protection_disabled",
                 perTenant({{"1", "1"}, {"0", "0"}, {"0", "0"}}));
    expectSeries(*stack_, "sophos_endpoints_isolated", perTenant({{"1", "0"}, {"0", "1"}, {"0", "0"}}));
    expectSeries(*stack_, "sum by (tenant, type) (sophos_endpoints_threats_status{status=\"bad\"})",
                 perTenant({{"1", "0"}, {"0", "0"}, {"0", "0"}}));
    expectSeries(*stack_, "sum by (tenant, type) (sophos_endpoints_services_status{status=\"unknown\"})",
                 perTenant({{"3", "4"}, {"1", "2"}, {"0", "0"}}));
    expectSeries(*stack_, "sophos_endpoints_last_seen_age_seconds_count",
                 perTenant({{"3", "1"}, {"1", "0"}, {"0", "0"}}));
    // Seen more than 7 days ago: the alert's own arithmetic.
    expectSeries(*stack_,
                 "sophos_endpoints_last_seen_age_seconds_count - ignoring (le) "
                 "sophos_endpoints_last_seen_age_seconds_bucket{le=~\"604800(\\\\.0)?\"}",
                 perTenant({{"1", "1"}, {"0", "0"}, {"0", "0"}}));
    expectSeries(
        *stack_, "sophos_endpoints_products",
        {{{{"code", "interceptX"}, {"status", "installed"}, {"tenant", "Acme"}, {"version", "2024.1"}}, "1"},
         {{{"code", "interceptX"}, {"status", "installed"}, {"tenant", "Acme"}, {"version", "2023.4"}}, "1"},
         {{{"code", "xdr"}, {"status", "unknown"}, {"tenant", "Acme"}, {"version", "unknown"}}, "1"}});
    expectSeries(*stack_, "sophos_firewall_info",
                 {{{{"cluster_mode", "activePassive"},
                    {"cluster_status", "primary"},
                    {"managing", "approved"},
                    {"model", "XGS2100"},
                    {"name", "Alpha"},
                    {"reporting", "approved"},
                    {"serial", "A-100"},
                    {"tenant", "Acme"}},
                   "1"},
                  {{{"cluster_mode", "unknown"},
                    {"cluster_status", "unknown"},
                    {"managing", "unknown"},
                    {"model", "unknown"},
                    {"name", "Bravo"},
                    {"reporting", "unknown"},
                    {"serial", "B-200"},
                    {"tenant", "Acme"}},
                   "1"},
                  {{{"cluster_mode", "unknown"},
                    {"cluster_status", "unknown"},
                    {"managing", "approved"},
                    {"model", "XGS3300"},
                    {"name", "Charlie"},
                    {"reporting", "approved"},
                    {"serial", "C-300"},
                    {"tenant", "Globex"}},
                   "1"}});
    expectSeries(*stack_, "sophos_firewall_suspended",
                 {{{{"name", "Alpha"}, {"serial", "A-100"}, {"tenant", "Acme"}}, "0"},
                  {{{"name", "Bravo"}, {"serial", "B-200"}, {"tenant", "Acme"}}, "1"},
                  {{{"name", "Charlie"}, {"serial", "C-300"}, {"tenant", "Globex"}}, "0"}});
    expectSeries(*stack_, "sophos_firewall_status_changed_timestamp_seconds",
                 {{{{"name", "Alpha"}, {"serial", "A-100"}, {"tenant", "Acme"}}, "1714557600"},
                  {{{"name", "Charlie"}, {"serial", "C-300"}, {"tenant", "Globex"}}, "1714638600.5"}});

    // Pending, their "for" periods being long: tamper protection off and endpoints not seen
    // on Acme's servers and workstations, and the suspended firewall.
    const std::set<std::vector<std::string>> expected = {
        {"SophosEndpointsNotSeen", "Acme", "", "server", "", "", "", "pending"},
        {"SophosEndpointsNotSeen", "Acme", "", "workstation", "", "", "", "pending"},
        {"SophosEndpointsTamperProtectionDisabled", "Acme", "", "server", "", "", "", "pending"},
        {"SophosEndpointsTamperProtectionDisabled", "Acme", "", "workstation", "", "", "", "pending"},
        {"SophosFirewallSuspended", "Acme", "Bravo", "", "", "", "", "pending"},
    };
    const std::set<std::string> posture = {
        "SophosEndpointsNotSeen", "SophosEndpointsTamperProtectionDisabled", "SophosFirewallSuspended"};
    expectActiveAlerts(
        *stack_, [&](const std::string& name) { return posture.contains(name); }, expected);
    stack_.reset();
  }
}

// Every query expression of a Grafana dashboard, panels inside rows included.
void collectExpressions(simdjson::dom::element panels, std::vector<std::string>& out) {
  simdjson::dom::array list;
  if (panels.get(list) != simdjson::SUCCESS) return;
  for (simdjson::dom::element panel : list) {
    simdjson::dom::array targets;
    if (panel["targets"].get(targets) == simdjson::SUCCESS) {
      for (simdjson::dom::element target : targets) {
        std::string_view expr;
        if (target["expr"].get(expr) == simdjson::SUCCESS) out.emplace_back(expr);
      }
    }
    simdjson::dom::element nested;
    if (panel["panels"].get(nested) == simdjson::SUCCESS) collectExpressions(nested, out);
  }
}

TEST_F(Prometheus, EveryDashboardQueryFindsSeriesOfTheEstate) {
  simdjson::dom::parser parser;
  simdjson::dom::element dashboard;
  ASSERT_EQ(parser.load(std::string(ESTATE_DEPLOY_DIR) + "/grafana-dashboard.json").get(dashboard),
            simdjson::SUCCESS);
  std::vector<std::string> expressions;
  collectExpressions(dashboard["panels"], expressions);
  ASSERT_FALSE(expressions.empty());

  // With the optional families on, which the dashboard's last rows show, so that their
  // panels find series too.
  start({}, {}, kScenario, {}, kEverything);
  expectTheEstate();
  for (std::string expr : expressions) {
    // The dashboard's tenant selector set to "All".
    for (size_t at; (at = expr.find("$tenant")) != std::string::npos;) expr.replace(at, 7, ".*");
    // Rates need a few scrapes, hence the wait.
    std::string error;
    bool failed = false;
    const bool found = eventually([&] {
      auto series = instantQuery(stack_->prometheusPort(), expr, error);
      failed = !series;
      return failed || !series->empty();
    });
    EXPECT_TRUE(found && !failed) << expr << ": " << error;
  }
  // The tenant selector's own list.
  std::string error;
  auto tenants = labelValues(stack_->prometheusPort(), "tenant", "sophos_endpoints_status", error);
  ASSERT_TRUE(tenants) << error;
  EXPECT_EQ(*tenants, (std::vector<std::string>{"Acme", "Empty Co", "Globex"}));
}

// The open alerts as Prometheus stores them, and the rule on them: Acme's high-severity alert,
// raised long ago, fires at once; Locked's alerts are refused, so nothing of them appears.
TEST_F(Prometheus, StoresOpenAlertsAndFiresOnAHighSeverityAlertOpenForAnHour) {
  start({}, {}, kScenario, {}, kAlertsOn);
  expectTheEstate();
  expectSeries(*stack_, "sophos_alerts_open",
               {{{{"category", "malware"},
                  {"product", "endpoint"},
                  {"severity", "high"},
                  {"tenant", "Acme"},
                  {"tenant_id", "t-acme"}},
                 "2"},
                {{{"category", "policy"},
                  {"product", "unknown"},
                  {"severity", "low"},
                  {"tenant", "Acme"},
                  {"tenant_id", "t-acme"}},
                 "1"},
                {{{"category", "connectivity"},
                  {"product", "firewall"},
                  {"severity", "medium"},
                  {"tenant", "Globex"},
                  {"tenant_id", "t-globex"}},
                 "1"}});
  expectSeries(*stack_, "sophos_alerts_oldest_raised_timestamp_seconds",
               {{{{"severity", "high"}, {"tenant", "Acme"}, {"tenant_id", "t-acme"}}, "1717226142.5"},
                {{{"severity", "medium"}, {"tenant", "Globex"}, {"tenant_id", "t-globex"}}, "1717221600"}});
  expectSeries(*stack_, "estate_exporter_tenant_listing_up{listing=\"alerts\"}",
               {{{{"listing", "alerts"}, {"tenant", "Acme"}, {"tenant_id", "t-acme"}}, "1"},
                {{{"listing", "alerts"}, {"tenant", "Globex"}, {"tenant_id", "t-globex"}}, "1"},
                {{{"listing", "alerts"}, {"tenant", "Empty Co"}, {"tenant_id", "t-empty"}}, "1"},
                {{{"listing", "alerts"}, {"tenant", "Locked"}, {"tenant_id", "t-locked"}}, "0"}});

  expectActiveAlerts(*stack_, [](const std::string& name) { return name == "SophosHighSeverityAlertOpen"; },
                     {{"SophosHighSeverityAlertOpen", "Acme", "", "", "", "", "", "firing"}});
}

// The unhealthy endpoints as Prometheus stores them, two per tenant at most: Acme's bad server
// and suspicious workstation (its two unknown ones left out), Globex's two bad workstations (its
// suspicious server left out); no hostname in this estate, so Prometheus keeps none. The rule on
// them is pending for the bad ones.
TEST_F(Prometheus, StoresTheListedUnhealthyEndpointsAndTheirRuleIsPending) {
  start({}, {}, kScenario, {}, kEverything);
  expectTheEstate();
  auto endpoint = [](const char* id, const char* health, const char* services, const char* tenant,
                     const char* tenantID, const char* threats, const char* type) {
    return std::make_pair(LabelSet{{"endpoint_id", id},
                                   {"health", health},
                                   {"services", services},
                                   {"tenant", tenant},
                                   {"tenant_id", tenantID},
                                   {"threats", threats},
                                   {"type", type}},
                          std::string("1"));
  };
  expectSeries(*stack_, "sophos_endpoint_unhealthy_info",
               {endpoint("a2", "bad", "unknown", "Acme", "t-acme", "bad", "server"),
                endpoint("a4", "suspicious", "unknown", "Acme", "t-acme", "suspicious", "workstation"),
                endpoint("g1", "bad", "unknown", "Globex", "t-globex", "unknown", "workstation"),
                endpoint("g2", "bad", "unknown", "Globex", "t-globex", "unknown", "workstation")});
  expectSeries(*stack_, "sophos_endpoints_unhealthy_unlisted",
               {{{{"tenant", "Acme"}, {"tenant_id", "t-acme"}}, "2"},
                {{{"tenant", "Globex"}, {"tenant_id", "t-globex"}}, "1"},
                {{{"tenant", "Empty Co"}, {"tenant_id", "t-empty"}}, "0"}});
  expectActiveAlerts(*stack_, [](const std::string& name) { return name == "SophosEndpointBad"; },
                     {{"SophosEndpointBad", "Acme", "", "server", "", "", "", "pending"},
                      {"SophosEndpointBad", "Globex", "", "workstation", "", "", "", "pending"}});
}

TEST_F(Prometheus, PromtoolFindsNoProblemOnThePage) {
  if (promtoolProgram().empty()) GTEST_SKIP() << "promtool is not installed";
  start({}, {}, kScenario, {}, kEverything);  // the optional families too
  expectTheEstate();
  // The page as Prometheus stored it above, straight from the exporter.
  std::string error;
  auto page = httpGet(stack_->exporterPort(), "/metrics", error);
  ASSERT_TRUE(page) << error;
  for (const char* family :
       {"sophos_firewall_up{", "sophos_endpoints_last_seen_age_seconds_bucket{", "sophos_firewall_info{",
        "sophos_alerts_open{", "sophos_endpoint_unhealthy_info{", "sophos_endpoints_unhealthy_unlisted{"})
    ASSERT_NE(page->find(std::string("\n") + family), std::string::npos) << family << "\n" << *page;
  const std::string file = stack_->directory() + "/page.txt";
  std::ofstream(file) << *page;
  fakeapi::RunResult result = fakeapi::RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", promtoolProgram(), file}, {}, 60);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "") << *page;
}

}  // namespace
}  // namespace promtest
