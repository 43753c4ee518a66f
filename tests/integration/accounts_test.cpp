// Every kind of account against the stand-in: a partner's, an organization's and a single
// tenant's credentials, each with the requests of its kind; the start-up refusals; and an
// estate split over several processes by TOTAL_SHARDS and SHARD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exporter.hpp"
#include "stand_in_exporter.hpp"

namespace {

using namespace std::chrono_literals;
using exportertest::Environment;
using exportertest::line;
using exportertest::logTexts;
using exportertest::scenario;
using exportertest::StandInExporter;
using testing::HasSubstr;

std::string firewallLine(const std::string& name, const std::string& tenant) {
  return line("sophos_firewall_up{name=\"" + name + "\",serial=\"S-" + name + "\",tenant=\"" + tenant +
              "\",version=\"1\"} 1");
}

std::string endpointLine(const std::string& tenant, int good) {
  return line("sophos_endpoints_status{status=\"good\",tenant=\"" + tenant + "\",type=\"server\"} " +
              std::to_string(good));
}

// A tenant with one connected firewall named `firewall` and one good server.
std::string tenant(const std::string& id, const std::string& name, const std::string& host,
                   const std::string& firewall, const std::string& more = "") {
  return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "host": ")" + host + R"(")" + more +
         R"(, "firewalls": [{"id": "fw-)" + firewall + R"(", "name": ")" + firewall +
         R"(", "serialNumber": "S-)" + firewall +
         R"(", "firmwareVersion": "1", "status": {"connected": true}}],
         "endpoints": [{"id": "e-)" +
         id + R"(", "type": "server", "health": {"overall": "good"}}]})";
}

// The names of the headers among these that a request carries.
std::set<std::string> accountHeaders(const fakeapi::Recorded& request) {
  std::set<std::string> names;
  for (const char* name : {"X-Partner-ID", "X-Organization-ID", "X-Tenant-ID"}) {
    if (request.header(name)) names.insert(name);
  }
  return names;
}

// Waits until the stand-in has answered at least `count` requests of this host whose path
// starts with `prefix`.
bool awaitRequests(StandInExporter& exporter, const std::string& host, const std::string& prefix,
                   size_t count) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    size_t seen = 0;
    for (const auto& r : exporter.api().requests(host)) seen += r.path.rfind(prefix, 0) == 0;
    if (seen >= count) return true;
  }
  return false;
}

// The sample lines of the estate's own families.
std::set<std::string> estateLines(const std::string& page) {
  std::set<std::string> lines;
  for (const std::string& l : exportertest::linesOf(page)) {
    if (l.rfind("sophos_", 0) == 0) lines.insert(l);
  }
  return lines;
}

// The estate lines of a page once a sweep after the tenant listing is over: two sweeps, and
// the lines of every tenant it counts (one firewall and eight endpoint lines each).
std::set<std::string> settledEstate(StandInExporter& exporter) {
  std::set<std::string> lines;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    const std::string page = exporter.scrape();
    lines = estateLines(page);
    const double tenants = exportertest::valueOf(page, "estate_exporter_tenants").value_or(0);
    if (exportertest::valueOf(page, "estate_exporter_sweeps_total").value_or(0) >= 2 && tenants > 0 &&
        lines.size() == static_cast<size_t>(tenants) * 9) {
      break;
    }
  }
  return lines;
}

// An organization's credentials: its tenants come from the organization listing with
// X-Organization-ID, page by page, and are swept as a partner's are, with X-Tenant-ID on
// their own hosts. A renewal whose whoami says another kind does not change the kind.
TEST(Accounts, OrganizationListsItsTenantsWithTheOrganizationHeader) {
  StandInExporter exporter;
  ASSERT_TRUE(
      exporter.start(scenario(R"("id_type": "organization", "organization_id": "org-7",
      "hosts": ["region1", "region2"], "tenant_page_size": 1,
      "tenants": [)" + tenant("t-a", "Alpha", "region1", "fa", R"(, "organization": "org-7")") +
                              ", " + tenant("t-b", "Bravo", "region2", "fb", R"(, "organization": "org-7")") +
                              ", " + tenant("t-x", "Other", "region1", "fx", R"(, "organization": "org-9")") +
                              R"(],
      "faults": [{"host": "global", "path": "/whoami/v1", "nth": 2, "status": 200,
                  "body": {"id": "org-7", "idType": "partner"}}])")))
      << exporter.error();

  const std::vector<std::string> expected = {firewallLine("fa", "Alpha"), firewallLine("fb", "Bravo"),
                                             endpointLine("Alpha", 1), endpointLine("Bravo", 1)};
  const std::string page = exporter.waitForPage(expected);
  for (const std::string& text : expected) EXPECT_THAT(page, HasSubstr(text));
  // Only the organization's own tenants.
  EXPECT_THAT(page, testing::Not(HasSubstr("tenant=\"Other\"")));

  // A whole tenant listing after the renewal whose whoami said "partner" (the second whoami).
  ASSERT_TRUE(awaitRequests(exporter, "global", "/whoami/v1", 2));
  size_t listed = 0;
  for (const auto& r : exporter.api().requests("global")) listed += r.path.starts_with("/organization/");
  ASSERT_TRUE(awaitRequests(exporter, "global", "/organization/v1/tenants", listed + 3))
      << "no tenant listing after the renewal";

  const auto global = exporter.api().requests("global");
  size_t firstPages = 0, secondPages = 0;
  for (const auto& r : global) {
    if (r.path == "/whoami/v1") continue;
    EXPECT_EQ(r.path.rfind("/organization/v1/tenants?pageTotal=true&pageSize=100&page=", 0), 0u) << r.path;
    EXPECT_EQ(accountHeaders(r), std::set<std::string>{"X-Organization-ID"}) << r.path;
    EXPECT_EQ(r.header("X-Organization-ID").value_or(""), "org-7");
    firstPages += r.path.ends_with("&page=1");
    secondPages += r.path.ends_with("&page=2");
  }
  EXPECT_GE(firstPages, 2u);
  // Paged by number: page 2 follows each page 1 (the last may be under way).
  EXPECT_LE(secondPages, firstPages);
  EXPECT_GE(secondPages + 1, firstPages);
  // The data calls: each tenant on its own host, with its tenant header only.
  for (const std::string host : {"region1", "region2"}) {
    const auto requests = exporter.api().requests(host);
    EXPECT_FALSE(requests.empty()) << host;
    for (const auto& r : requests) {
      EXPECT_EQ(accountHeaders(r), std::set<std::string>{"X-Tenant-ID"}) << r.path;
      EXPECT_EQ(r.header("X-Tenant-ID").value_or(""), host == "region1" ? "t-a" : "t-b");
    }
  }
  EXPECT_EQ(logTexts(exporter.process().stdoutText(), "[ERRO]"), std::vector<std::string>{});
  EXPECT_FALSE(exporter.process().waitForExit(10ms));
}

// A tenant's credentials: no tenant listing at all; the one tenant is whoami's ID on the host
// whoami names, labelled TENANT_NAME or else its ID. Renewals keep it so.
TEST(Accounts, TenantSweepsItselfOnItsDataRegionWithoutAnyListing) {
  struct Case {
    std::string tenantName;  // TENANT_NAME, empty: unset
    std::string label;
  } cases[] = {{"Solo Ltd", "Solo Ltd"}, {"", "t-solo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StandInExporter exporter;
    Environment extra;
    if (!c.tenantName.empty()) extra["TENANT_NAME"] = c.tenantName;
    ASSERT_TRUE(exporter.start(scenario(R"("id_type": "tenant", "tenant_id": "t-solo",
        "hosts": ["region1", "region2"], "tenants": [)" +
                                        tenant("t-solo", "Name the API gives", "region2", "fs") + "]"),
                               "debug", true, extra))
        << exporter.error();
    const std::vector<std::string> expected = {firewallLine("fs", c.label), endpointLine(c.label, 1)};
    const std::string page = exporter.waitForPage(expected);
    for (const std::string& text : expected) EXPECT_THAT(page, HasSubstr(text));
    EXPECT_THAT(page, HasSubstr(line("estate_exporter_tenants 1")));

    // Past a renewal (3 s in the quick exporter) and the tenant refreshes after it.
    ASSERT_TRUE(awaitRequests(exporter, "global", "/whoami/v1", 2));
    const size_t sweeps = exporter.requestsFor("t-solo", "/firewall/v1/firewalls");
    ASSERT_TRUE(awaitRequests(exporter, "region2", "/firewall/v1/firewalls", sweeps + 2));

    for (const auto& r : exporter.api().requests("global")) EXPECT_EQ(r.path, "/whoami/v1");
    EXPECT_TRUE(exporter.api().requests("region1").empty());
    for (const auto& r : exporter.api().requests("region2")) {
      EXPECT_EQ(accountHeaders(r), std::set<std::string>{"X-Tenant-ID"}) << r.path;
      EXPECT_EQ(r.header("X-Tenant-ID").value_or(""), "t-solo");
    }
    EXPECT_FALSE(exporter.process().waitForExit(10ms));
  }
}

// A partner's credentials, however whoami leaves the idType: the partner listing with
// X-Partner-ID, as before there were kinds.
TEST(Accounts, PartnerOrNoIdTypeListsWithThePartnerHeader) {
  for (const std::string idType : {R"("partner")", R"("")", "null"}) {
    SCOPED_TRACE(idType);
    StandInExporter exporter;
    ASSERT_TRUE(
        exporter.start(scenario(R"("id_type": )" + idType + R"(, "hosts": ["region1"], "tenants": [)" +
                                tenant("t-p", "Partnered", "region1", "fp") + "]")))
        << exporter.error();
    const std::string page = exporter.waitForPage({firewallLine("fp", "Partnered")});
    EXPECT_THAT(page, HasSubstr(firewallLine("fp", "Partnered"))) << exporter.process().stdoutText();
    size_t listings = 0;
    for (const auto& r : exporter.api().requests("global")) {
      if (r.path == "/whoami/v1") continue;
      ++listings;
      EXPECT_EQ(r.path, "/partner/v1/tenants?pageTotal=true&pageSize=100&page=1");
      EXPECT_EQ(accountHeaders(r), std::set<std::string>{"X-Partner-ID"});
      EXPECT_EQ(r.header("X-Partner-ID").value_or(""), "p-1");
    }
    EXPECT_GE(listings, 1u);
  }
}

// What ends the process at start, before it listens, with one fatal line: a whoami kind it
// does not know, a tenant without its API host, and shard settings it cannot use (these
// before any call to the service).
TEST(Accounts, UnusableKindOrShardEndsTheProcessBeforeListening) {
  struct Case {
    std::string name;
    std::string scenarioBody;
    Environment environment;
    std::string fatal;
    bool whoamiAsked;
  } cases[] = {
      {"unknown kind",
       R"("id_type": "customer")",
       {},
       "whoami: idType 'customer' is none of the account kinds partner, organization, tenant",
       true},
      {"kind in other letters",
       R"("id_type": "Tenant")",
       {},
       "whoami: idType 'Tenant' is none of the account kinds partner, organization, tenant",
       true},
      {"tenant without data region",
       R"("id_type": "tenant", "tenant_id": "t-1", "data_region": null)",
       {},
       "whoami: a tenant's answer without apiHosts.dataRegion, the tenant's API host",
       true},
      {"tenant with an empty data region",
       R"("id_type": "tenant", "tenant_id": "t-1", "data_region": "")",
       {},
       "whoami: a tenant's answer without apiHosts.dataRegion, the tenant's API host",
       true},
      {"tenant with a data region that is no text",
       R"("id_type": "tenant", "tenant_id": "t-1", "data_region": 7)",
       {},
       "whoami: a tenant's answer without apiHosts.dataRegion, the tenant's API host",
       true},
      {"no shards",
       R"("id_type": "partner")",
       {{"TOTAL_SHARDS", "0"}},
       "Failed loading env variable 'TOTAL_SHARDS': '0' is not a whole number from 1 to 1024",
       false},
      {"shard without room",
       R"("id_type": "partner")",
       {{"SHARD", "1"}},
       "Failed loading env variable 'SHARD': '1' is not a whole number from 0 to 0",
       false},
      {"shard with a sign",
       R"("id_type": "partner")",
       {{"TOTAL_SHARDS", "4"}, {"SHARD", "-1"}},
       "Failed loading env variable 'SHARD': '-1' is not a whole number from 0 to 3",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInExporter exporter;
    ASSERT_TRUE(exporter.start(scenario(c.scenarioBody + R"(, "tenants": [{"id": "t-1", "name": "One"}])"),
                               "info", false, c.environment))
        << exporter.error();
    auto status = exporter.process().waitForExit(30s);
    ASSERT_TRUE(status) << "still running:\n" << exporter.process().stdoutText();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    const std::string out = exporter.process().stdoutText();
    EXPECT_EQ(logTexts(out, "[FTAL]"), std::vector<std::string>{c.fatal}) << out;
    EXPECT_THAT(out, testing::Not(HasSubstr("Started successfully")));
    // Nothing but the login, if that much.
    std::vector<std::string> asked;
    for (const auto& r : exporter.api().requests()) asked.push_back(r.host + " " + r.path);
    const std::vector<std::string> login = {"identity /api/v2/oauth2/token", "global /whoami/v1"};
    EXPECT_EQ(asked, c.whoamiAsked ? login : std::vector<std::string>());
  }
}

// Three processes, each SHARD of TOTAL_SHARDS=3, show together exactly the page of one
// process: no tenant on two of them, none missing. Each reads the whole tenant listing and
// sweeps only its own tenants.
TEST(Accounts, ShardsTogetherShowTheOneProcessPageWithoutOverlap) {
  std::string tenants;
  for (int i = 1; i <= 9; ++i) {
    const std::string n = "0" + std::to_string(i);
    tenants += (i > 1 ? ", " : "") + tenant("t-" + n, "Tenant " + n, i % 2 ? "region1" : "region2", "f" + n);
  }
  const std::string estate =
      scenario(R"("hosts": ["region1", "region2"], "tenant_page_size": 4, "tenants": [)" + tenants + "]");

  // Index 0 runs as one process; 1 to 3 are the shards 0, 1 and 2.
  std::vector<std::unique_ptr<StandInExporter>> runs;
  for (int shard = -1; shard < 3; ++shard) {
    Environment extra;
    if (shard >= 0) extra = {{"TOTAL_SHARDS", "3"}, {"SHARD", std::to_string(shard)}};
    runs.push_back(std::make_unique<StandInExporter>());
    ASSERT_TRUE(runs.back()->start(estate, "debug", true, extra)) << runs.back()->error();
  }
  std::vector<std::set<std::string>> pages;
  for (auto& run : runs) pages.push_back(settledEstate(*run));
  ASSERT_EQ(pages[0].size(), 9u * (1 + 8)) << "one firewall and eight endpoint lines per tenant";

  std::set<std::string> together;
  std::map<std::string, int> shardOfTenant;
  size_t sumOfTenants = 0;
  for (int shard = 0; shard < 3; ++shard) {
    SCOPED_TRACE("shard " + std::to_string(shard));
    StandInExporter& run = *runs[shard + 1];
    const std::set<std::string>& page = pages[shard + 1];
    EXPECT_FALSE(page.empty()) << "these tenant IDs spread over every shard";
    together.insert(page.begin(), page.end());

    // The tenants it shows, on no other shard.
    std::set<std::string> shown;
    for (const std::string& l : page) {
      const size_t at = l.find("tenant=\"Tenant ");
      ASSERT_NE(at, std::string::npos) << l;
      shown.insert(l.substr(at + 15, 2));
    }
    for (const std::string& n : shown) {
      auto [it, first] = shardOfTenant.emplace(n, shard);
      EXPECT_TRUE(first || it->second == shard)
          << "tenant " << n << " on shards " << it->second << " and " << shard;
    }
    // It read the whole listing (three pages of four) and swept its own tenants only.
    std::set<std::string> listed, swept;
    for (const auto& r : run.api().requests("global")) {
      if (r.path != "/whoami/v1") listed.insert(r.path.substr(r.path.rfind('=') + 1));
    }
    EXPECT_EQ(listed, (std::set<std::string>{"1", "2", "3"}));
    for (const std::string host : {"region1", "region2"}) {
      for (const auto& r : run.api().requests(host))
        swept.insert(r.header("X-Tenant-ID").value_or("").substr(2));
    }
    EXPECT_EQ(swept, shown);
    const std::string all = run.scrape();
    const std::string count = "\nestate_exporter_tenants " + std::to_string(shown.size()) + "\n";
    EXPECT_THAT(all, HasSubstr(count));
    sumOfTenants += shown.size();
  }
  EXPECT_EQ(together, pages[0]);
  EXPECT_EQ(sumOfTenants, 9u);
}

}  // namespace
