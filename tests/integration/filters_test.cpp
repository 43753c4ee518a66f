// TENANT_INCLUDE and TENANT_EXCLUDE against the stand-in: the tenants they leave out are never
// called, stored or shown, on every kind of account; the count of them on the page; the error
// line of an include that matches nothing; and the settings refused at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using exportertest::valueOf;
using testing::HasSubstr;

struct Listed {
  std::string id, name, host;
};

// Five tenants over two hosts, each with one connected firewall named after its ID and one good
// server.
const std::vector<Listed> kEstate = {{"t-1", "Test lab", "region1"},
                                     {"t-2", "Acme", "region1"},
                                     {"t-3", "ACME Staging", "region2"},
                                     {"t-4", "Beta", "region2"},
                                     {"t-5", "test two", "region1"}};

std::string tenantsJson(const std::vector<Listed>& tenants) {
  std::string json;
  for (const Listed& t : tenants) {
    if (!json.empty()) json += ", ";
    json += R"({"id": ")" + t.id + R"(", "name": ")" + t.name + R"(", "host": ")" + t.host +
            R"(", "firewalls": [{"id": "fw-)" + t.id + R"(", "name": "edge-)" + t.id +
            R"(", "serialNumber": "S-)" + t.id +
            R"(", "firmwareVersion": "1", "status": {"connected": true}}],
            "endpoints": [{"id": "e-)" +
            t.id + R"(", "type": "server", "health": {"overall": "good"}}]})";
  }
  return json;
}

std::string partnerEstate() {
  return scenario(R"("hosts": ["region1", "region2"], "tenants": [)" + tenantsJson(kEstate) + "]");
}

std::string firewallLine(const Listed& t) {
  return line("sophos_firewall_up{name=\"edge-" + t.id + "\",serial=\"S-" + t.id + "\",tenant=\"" + t.name +
              "\",version=\"1\"} 1");
}

// The page once `sweeps` sweeps are over, so that every listed tenant had its chances to be
// called; empty when they never were.
std::string pageAfterSweeps(StandInExporter& exporter, double sweeps) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    const std::string page = exporter.scrape();
    if (valueOf(page, "estate_exporter_sweeps_total").value_or(0) >= sweeps) return page;
  }
  return "";
}

// The tenants whose firewalls, endpoints or alerts the exporter asked for.
std::set<std::string> calledTenants(StandInExporter& exporter) {
  std::set<std::string> called;
  for (const auto& r : exporter.api().requests()) {
    if (auto id = r.header("X-Tenant-ID")) called.insert(*id);
  }
  return called;
}

// A pattern is an ID (letter case and all) or a name wildcard (letter case aside); exclusion
// wins. What the filters leave out is nowhere: not called, not on the page; what they keep is
// swept as before. The count of those left out is on the page, and nothing is an error.
TEST(TenantFilters, WatchOnlyTheTenantsTheyKeepAndCountTheOthers) {
  struct Case {
    std::string name;
    Environment environment;
    std::set<std::string> watched;
  } cases[] = {
      {"leave out the names that start with Test", {{"TENANT_EXCLUDE", "Test*"}}, {"t-2", "t-3", "t-4"}},
      {"three tenants by ID", {{"TENANT_INCLUDE", " t-1 , t-4,T-2,t-2"}}, {"t-1", "t-2", "t-4"}},
      {"exclusion wins", {{"TENANT_INCLUDE", "t-4,acme*"}, {"TENANT_EXCLUDE", "*STAGING"}}, {"t-2", "t-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInExporter exporter;
    ASSERT_TRUE(exporter.start(partnerEstate(), "debug", true, c.environment)) << exporter.error();
    std::vector<std::string> expected;
    for (const Listed& t : kEstate) {
      if (c.watched.contains(t.id)) expected.push_back(firewallLine(t));
    }
    ASSERT_FALSE(exporter.waitForPage(expected).empty());
    const std::string page = pageAfterSweeps(exporter, 3);
    ASSERT_FALSE(page.empty()) << "no three sweeps";

    for (const Listed& t : kEstate) {
      const bool watched = c.watched.contains(t.id);
      EXPECT_EQ(page.find(firewallLine(t)) != std::string::npos, watched) << t.id << "\n" << page;
      EXPECT_EQ(page.find("tenant=\"" + t.name + "\"") != std::string::npos, watched) << t.id;
    }
    EXPECT_EQ(calledTenants(exporter), c.watched);
    EXPECT_EQ(valueOf(page, "estate_exporter_tenants"), c.watched.size()) << page;
    EXPECT_EQ(valueOf(page, "estate_exporter_tenants_excluded"), kEstate.size() - c.watched.size()) << page;
    const std::string out = exporter.process().stdoutText();
    EXPECT_EQ(logTexts(out, "[ERRO]"), std::vector<std::string>{}) << out;
  }
}

// Every kind of account lists its tenants through the filters, a single tenant's credentials
// too: that tenant, left out, is never called.
TEST(TenantFilters, ApplyToOrganizationsAndToASingleTenantsCredentials) {
  struct Case {
    std::string name;
    std::string scenarioBody;
    Environment environment;
    std::set<std::string> watched;
    double excluded;
  } cases[] = {
      {"organization",
       R"("id_type": "organization", "hosts": ["region1", "region2"], "tenants": [)" + tenantsJson(kEstate) +
           "]",
       {{"TENANT_EXCLUDE", "t-1,t-3,t-5"}},
       {"t-2", "t-4"},
       3},
      {"tenant left out",
       R"("id_type": "tenant", "tenant_id": "t-2", "hosts": ["region1"], "tenants": [)" +
           tenantsJson({kEstate[1]}) + "]",
       {{"TENANT_EXCLUDE", "t-2"}},
       {},
       1},
      {"tenant kept",
       R"("id_type": "tenant", "tenant_id": "t-2", "hosts": ["region1"], "tenants": [)" +
           tenantsJson({kEstate[1]}) + "]",
       {{"TENANT_INCLUDE", "t-2"}},
       {"t-2"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInExporter exporter;
    ASSERT_TRUE(exporter.start(scenario(c.scenarioBody), "debug", true, c.environment)) << exporter.error();
    const std::string page = pageAfterSweeps(exporter, 3);
    ASSERT_FALSE(page.empty()) << "no three sweeps";
    EXPECT_EQ(calledTenants(exporter), c.watched);
    EXPECT_EQ(valueOf(page, "estate_exporter_tenants"), c.watched.size()) << page;
    EXPECT_EQ(valueOf(page, "estate_exporter_tenants_excluded"), c.excluded) << page;
  }
}

// With shards the filters come first: every shard counts the tenants left out over the whole
// listing, and the shards together watch exactly the tenants the filters keep.
TEST(TenantFilters, ComeBeforeTheShardsAndCountOverTheWholeListing) {
  std::vector<std::unique_ptr<StandInExporter>> shards;
  for (const std::string shard : {"0", "1"}) {
    shards.push_back(std::make_unique<StandInExporter>());
    ASSERT_TRUE(shards.back()->start(partnerEstate(), "info", true,
                                     {{"TENANT_EXCLUDE", "Test*"}, {"TOTAL_SHARDS", "2"}, {"SHARD", shard}}))
        << shards.back()->error();
  }
  std::set<std::string> together;
  double watched = 0;
  for (auto& shard : shards) {
    const std::string page = pageAfterSweeps(*shard, 3);
    ASSERT_FALSE(page.empty()) << "no three sweeps";
    EXPECT_EQ(valueOf(page, "estate_exporter_tenants_excluded"), 2) << page;
    watched += valueOf(page, "estate_exporter_tenants").value_or(0);
    for (const std::string& id : calledTenants(*shard)) EXPECT_TRUE(together.insert(id).second) << id;
  }
  EXPECT_EQ(together, (std::set<std::string>{"t-2", "t-3", "t-4"}));
  EXPECT_EQ(watched, 3);
}

// An include that matches none of the listed tenants is told at once, with the number listed;
// the exporter goes on, watching none.
TEST(TenantFilters, AnIncludeThatMatchesNothingIsAnErrorLine) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(partnerEstate(), "info", true, {{"TENANT_INCLUDE", "Acne*,t-9"}}))
      << exporter.error();
  ASSERT_TRUE(
      exporter.process().waitForStdoutLine("TENANT_INCLUDE matches none of the 5 tenants listed", 30s))
      << exporter.process().stdoutText();
  const std::string page = pageAfterSweeps(exporter, 2);
  ASSERT_FALSE(page.empty()) << "no two sweeps";
  EXPECT_EQ(calledTenants(exporter), std::set<std::string>{});
  EXPECT_EQ(valueOf(page, "estate_exporter_tenants"), 0) << page;
  EXPECT_EQ(valueOf(page, "estate_exporter_tenants_excluded"), 5) << page;
  const std::vector<std::string> errors = logTexts(exporter.process().stdoutText(), "[ERRO]");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "TENANT_INCLUDE matches none of the 5 tenants listed: no tenant is watched");
  EXPECT_FALSE(exporter.process().waitForExit(10ms));
}

// Without either setting the page has no count of tenants left out, as before there were filters.
TEST(TenantFilters, UnsetTheyLeaveThePageAsItWas) {
  StandInExporter exporter;
  ASSERT_TRUE(exporter.start(partnerEstate(), "info", true, {{"TENANT_INCLUDE", ""}})) << exporter.error();
  const std::string page = pageAfterSweeps(exporter, 2);
  ASSERT_FALSE(page.empty()) << "no two sweeps";
  EXPECT_EQ(calledTenants(exporter).size(), kEstate.size());
  EXPECT_THAT(page, testing::Not(HasSubstr("estate_exporter_tenants_excluded")));
}

// An empty item, or a list of blanks only, ends the process at start with one fatal line naming
// the variable, before any call to the service.
TEST(TenantFilters, AnEmptyPatternEndsTheProcessBeforeAnyCall) {
  struct Case {
    std::string variable, value;
  } cases[] = {
      {"TENANT_INCLUDE", " "},      {"TENANT_INCLUDE", "t-1,"},    {"TENANT_INCLUDE", "t-1,,t-2"},
      {"TENANT_EXCLUDE", ",Test*"}, {"TENANT_EXCLUDE", "a, \t,b"}, {"TENANT_EXCLUDE", "\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "='" + c.value + "'");
    StandInExporter exporter;
    ASSERT_TRUE(exporter.start(partnerEstate(), "info", false, {{c.variable, c.value}})) << exporter.error();
    auto status = exporter.process().waitForExit(30s);
    ASSERT_TRUE(status) << "still running:\n" << exporter.process().stdoutText();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    const std::string out = exporter.process().stdoutText();
    EXPECT_EQ(logTexts(out, "[FTAL]"),
              std::vector<std::string>{"Failed loading env variable '" + c.variable + "': '" + c.value +
                                       "' is not a comma-separated list of tenant IDs and name patterns (an "
                                       "item is empty)"})
        << out;
    EXPECT_THAT(out, testing::Not(HasSubstr("Started successfully")));
    EXPECT_TRUE(exporter.api().requests().empty());
  }
}

}  // namespace
