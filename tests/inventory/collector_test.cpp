/*
 * Checks how stored firewalls and per-tenant endpoint counts become two gauge families on the
 * metrics page. Most tests fill fresh maps through inventoryOf, gather from the registry that
 * comes with them and look at the rendered text, with small helpers building the expected lines.
 * The others build a collector directly over the maps, to look at its descriptions and at the
 * version that tells whether its data changed. Failures are followed too: a firewall under a wrong
 * key, and two firewalls with equal labels, the latter up to the HTTP answer.
 */
#include "inventory/collector.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/metric_value.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/estate.hpp"
#include "support/records.hpp"
#include "support/text_page.hpp"

namespace {

using testsupport::endpoint;

// Five strings stand side by side here, so the compiler does not notice two swapped ones: the
// order is ID, name, serial, version, tenant. Other fields, such as Hostname and Model, are set by
// the tests that need them.
sophos::Firewall firewall(std::string id, std::string name, std::string serial, std::string version,
                          std::string tenant, bool connected) {
  return testsupport::firewall(
      {std::move(id), std::move(name), std::move(serial), std::move(version), std::move(tenant), connected});
}

// The endpoints of one tenant before they are counted. The name becomes the key in the endpoints
// map and from there the tenant label on the page.
struct TenantList {
  std::string name;
  std::vector<sophos::Endpoint> endpoints;
};

// Fresh maps holding the given inventory, and a registry that holds only the collector.
// Firewalls are stored under their ID unless another key is given.
std::unique_ptr<testsupport::CollectedInventory> inventoryOf(const std::vector<sophos::Firewall>& firewalls,
                                                             const std::vector<TenantList>& tenants,
                                                             const char* firewallKey = nullptr) {
  // The maps are filled after the registry exists. That works because the collector reads them at
  // each gathering, not when it is registered.
  auto made = testsupport::newCollectedInventory();
  // A given firewallKey is used for every firewall in the list, so with several of them each store
  // would replace the one before. Pass it with a single firewall.
  for (const auto& f : firewalls)
    made->firewalls.store(firewallKey ? std::string(firewallKey) : f.ID.str(), f);
  // The list is reduced to counts here. An empty list still makes an entry, which is what gives
  // such a tenant its eight zero samples.
  for (const auto& t : tenants) made->endpoints.store(t.name, inventory::TenantEndpoints::from(t.endpoints));
  return made;
}

// Lines of the eight endpoint samples of one tenant, in page order, from its counts listed
// as bad/good/suspicious/unknown for servers then for workstations.
std::string endpointLines(const std::string& tenant, const int (&servers)[4], const int (&others)[4]) {
  // In alphabetical order, as the page sorts by label value, and in step with the indexes of both
  // count arrays. With servers {0, 1, 0, 0} and others {0, 2, 0, 0}, the good lines read 1 for
  // server and 2 for workstation, the other six 0.
  const char* statuses[] = {"bad", "good", "suspicious", "unknown"};
  std::string out;
  // Right for a single tenant only. With two, the page puts both tenants under each status before
  // going on to the next, so the joined output of two calls would be out of order; the case with
  // two tenants spells its lines out.
  for (int s = 0; s < 4; ++s) {
    out += std::string("sophos_endpoints_status{status=\"") + statuses[s] + "\",tenant=\"" + tenant +
           "\",type=\"server\"} " + std::to_string(servers[s]) + "\n";
    out += std::string("sophos_endpoints_status{status=\"") + statuses[s] + "\",tenant=\"" + tenant +
           "\",type=\"workstation\"} " + std::to_string(others[s]) + "\n";
  }
  return out;
}

// Comes once before all samples of the family, however many tenants there are, and is absent when
// no tenant is stored.
const std::string kEndpointsHeader =
    "# HELP sophos_endpoints_status Number of endpoints by status, type and tenant\n"
    "# TYPE sophos_endpoints_status gauge\n";
const std::string kFirewallsHeader =
    "# HELP sophos_firewall_up Is the firewall up?\n"
    "# TYPE sophos_firewall_up gauge\n";

// Comparing whole pages pins headers, order and values at once. Any type other than the exact
// "server" counts as a workstation, so "computer" and "Server" make 2 of them. Any health that is
// not an exact match counts as unknown, so "Good" and "" make 2 unknown.
TEST(SophosCollector, PageForInventory) {
  struct Case {
    const char* name;
    std::vector<sophos::Firewall> firewalls;
    std::vector<TenantList> tenants;
    std::string page;
  } cases[] = {
      {"empty inventory shows neither family", {}, {}, ""},
      {"connected firewall",
       {firewall("fw1", "Alpha", "X123", "19.5", "Acme", true)},
       {},
       kFirewallsHeader +
           "sophos_firewall_up{name=\"Alpha\",serial=\"X123\",tenant=\"Acme\",version=\"19.5\"} 1\n"},
      {"disconnected firewall",
       {firewall("fw1", "Beta", "Y9", "20.0", "Zeta", false)},
       {},
       kFirewallsHeader +
           "sophos_firewall_up{name=\"Beta\",serial=\"Y9\",tenant=\"Zeta\",version=\"20.0\"} 0\n"},
      {"firewalls in label order whatever their IDs",
       {firewall("a", "Gamma", "S1", "1", "T", true), firewall("b", "Alpha", "S2", "1", "T", false),
        firewall("c", "Alpha", "S1", "2", "T", true)},
       {},
       kFirewallsHeader + "sophos_firewall_up{name=\"Alpha\",serial=\"S1\",tenant=\"T\",version=\"2\"} 1\n" +
           "sophos_firewall_up{name=\"Alpha\",serial=\"S2\",tenant=\"T\",version=\"1\"} 0\n" +
           "sophos_firewall_up{name=\"Gamma\",serial=\"S1\",tenant=\"T\",version=\"1\"} 1\n"},
      {"a tenant with no endpoint still has its eight samples",
       {},
       {{"Acme", {}}},
       kEndpointsHeader + endpointLines("Acme", {0, 0, 0, 0}, {0, 0, 0, 0})},
      {"only the exact type server is a server",
       {},
       {{"Acme", {endpoint("server", "good"), endpoint("computer", "good"), endpoint("Server", "good")}}},
       kEndpointsHeader + endpointLines("Acme", {0, 1, 0, 0}, {0, 2, 0, 0})},
      {"health compared exactly",
       {},
       {{"Acme", {endpoint("computer", "good"), endpoint("computer", "Good"), endpoint("computer", "")}}},
       kEndpointsHeader + endpointLines("Acme", {0, 0, 0, 0}, {0, 1, 0, 2})},
      {"every status and two tenants, both families",
       {firewall("fw1", "Alpha", "X123", "19.5", "Beta", true)},
       {{"Beta", {endpoint("server", "bad"), endpoint("server", "suspicious"), endpoint("laptop", "bad")}},
        {"Acme", {endpoint("server", "unknown"), endpoint("computer", "suspicious")}}},
       // Families by name; endpoint samples by status, then tenant, then type.
       kEndpointsHeader +
           "sophos_endpoints_status{status=\"bad\",tenant=\"Acme\",type=\"server\"} 0\n"
           "sophos_endpoints_status{status=\"bad\",tenant=\"Acme\",type=\"workstation\"} 0\n"
           "sophos_endpoints_status{status=\"bad\",tenant=\"Beta\",type=\"server\"} 1\n"
           "sophos_endpoints_status{status=\"bad\",tenant=\"Beta\",type=\"workstation\"} 1\n"
           "sophos_endpoints_status{status=\"good\",tenant=\"Acme\",type=\"server\"} 0\n"
           "sophos_endpoints_status{status=\"good\",tenant=\"Acme\",type=\"workstation\"} 0\n"
           "sophos_endpoints_status{status=\"good\",tenant=\"Beta\",type=\"server\"} 0\n"
           "sophos_endpoints_status{status=\"good\",tenant=\"Beta\",type=\"workstation\"} 0\n"
           "sophos_endpoints_status{status=\"suspicious\",tenant=\"Acme\",type=\"server\"} 0\n"
           "sophos_endpoints_status{status=\"suspicious\",tenant=\"Acme\",type=\"workstation\"} 1\n"
           "sophos_endpoints_status{status=\"suspicious\",tenant=\"Beta\",type=\"server\"} 1\n"
           "sophos_endpoints_status{status=\"suspicious\",tenant=\"Beta\",type=\"workstation\"} 0\n"
           "sophos_endpoints_status{status=\"unknown\",tenant=\"Acme\",type=\"server\"} 1\n"
           "sophos_endpoints_status{status=\"unknown\",tenant=\"Acme\",type=\"workstation\"} 0\n"
           "sophos_endpoints_status{status=\"unknown\",tenant=\"Beta\",type=\"server\"} 0\n"
           "sophos_endpoints_status{status=\"unknown\",tenant=\"Beta\",type=\"workstation\"} 0\n" +
           kFirewallsHeader +
           "sophos_firewall_up{name=\"Alpha\",serial=\"X123\",tenant=\"Beta\",version=\"19.5\"} 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so nothing stored by an earlier case can reach this page.
    auto scrape = inventoryOf(c.firewalls, c.tenants);
    metrics::Gathering gathering = scrape->registry.Gather();
    // Checked beside the page because a clash of labels is reported in the errors.
    EXPECT_TRUE(gathering.errors().empty());
    EXPECT_EQ(testsupport::textPage(gathering), c.page);
    // Nothing is kept from one gathering to the next.
    EXPECT_EQ(testsupport::textPage(scrape->registry.Gather()), c.page);
  }
}

TEST(SophosCollector, DescribesBothFamiliesInOrder) {
  auto maps = testsupport::newCollectedInventory();
  auto collector = testsupport::newSophosCollector(maps->firewalls, maps->endpoints);
  std::vector<const metrics::Desc*> described;
  collector->Describe(described);
  // Stops the test here on a wrong count, as the lines below index both elements.
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0]->name, "sophos_firewall_up");
  EXPECT_EQ(described[0]->help, "Is the firewall up?");
  // This is the collector's own label order, with version before tenant. The page sorts labels by
  // name and shows tenant before version.
  EXPECT_EQ(described[0]->labelNames, (std::vector<std::string>{"name", "serial", "version", "tenant"}));
  EXPECT_EQ(described[1]->name, "sophos_endpoints_status");
  EXPECT_EQ(described[1]->help, "Number of endpoints by status, type and tenant");
  EXPECT_EQ(described[1]->labelNames, (std::vector<std::string>{"tenant", "status", "type"}));
  // Compares addresses: Describe hands out pointers to the collector's own members, not to copies,
  // so they are valid only as long as the collector lives.
  EXPECT_EQ(described[0], &collector->firewallsUp);
  EXPECT_EQ(described[1], &collector->endpointsStatus);
}

// The firewall's ID is fw1 but its key is not, so no firewall sample comes out, while the endpoint
// family is still collected. Acme needs no endpoint for this, since its zero samples are enough to
// show that family.
TEST(SophosCollector, FirewallStoredUnderAnotherKeyEndsTheListing) {
  auto scrape =
      inventoryOf({firewall("fw1", "Alpha", "X123", "19.5", "Acme", true)}, {{"Acme", {}}}, "not-its-id");
  const std::string page = testsupport::textPage(scrape->registry.Gather());
  EXPECT_EQ(page.find("sophos_firewall_up"), std::string::npos) << page;
  // The opening brace makes this match a sample line; the HELP and TYPE lines have a space after
  // the name.
  EXPECT_NE(page.find("sophos_endpoints_status{"), std::string::npos) << page;
}

// The twins differ in ID and connection state only. Neither is a label, so both give the same
// label set, here with contradicting values.
TEST(SophosCollector, TwoFirewallsWithTheSameLabelsFailTheScrape) {
  const std::vector<sophos::Firewall> twins = {firewall("fw1", "Alpha", "X123", "19.5", "Acme", true),
                                               firewall("fw2", "Alpha", "X123", "19.5", "Acme", false)};
  auto scrape = inventoryOf(twins, {});
  metrics::Gathering gathering = scrape->registry.Gather();
  // One error for two firewalls: the first is taken and the second reported as its duplicate.
  ASSERT_EQ(gathering.errors().size(), 1u);
  const std::string& error = gathering.errors()[0];
  // A search from the end limited to position 0 is a test for the beginning of the text. The
  // labels between the braces are left out of the check.
  EXPECT_EQ(error.rfind("collected metric \"sophos_firewall_up\" { ", 0), 0u) << error;
  EXPECT_NE(error.find("} was collected before with the same name and label values"), std::string::npos)
      << error;

  // The metrics page answers with the error instead of any sample.
  http::Handler handler = metrics::ExpositionHandler(scrape->registry);
  // The handler is called directly with a hand-made request, and the fake writer keeps the status
  // and body for the checks, so no server is needed.
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  httptest::FakeResponseWriter response;
  handler(request, response);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body.rfind("An error has occurred while serving metrics:\n\n", 0), 0u) << response.body;
  EXPECT_NE(response.body.find(error), std::string::npos) << response.body;
  // Not even the first twin's sample may be shown. The brace must follow the name directly in this
  // search, because the error text in the body names the family too, with a quote after it.
  EXPECT_EQ(response.body.find("sophos_firewall_up{"), std::string::npos) << response.body;
}

// The steps share one pair of maps and run in order, each starting from what the one before left.
// Moving or dropping a step can change what the later ones should expect.
TEST(SophosCollector, VersionMovesWithWhatThePageShowsOfEitherMap) {
  // Each step changes the maps (or not) and says whether the collector's version moved.
  auto made = inventoryOf({firewall("fw1", "Alpha", "X1", "19.5", "Acme", true)},
                          {{"Acme", {endpoint("server", "good")}}});
  auto collector = testsupport::newSophosCollector(made->firewalls, made->endpoints);
  struct Step {
    const char* what;
    // Captures the maps by reference and runs only in the loop below, after the version has been
    // read, not while the array is built.
    std::function<void()> change;
    bool moves;
  } steps[] = {
      {"the same firewall stored again",
       [&] { made->firewalls.store("fw1", firewall("fw1", "Alpha", "X1", "19.5", "Acme", true)); }, false},
      {"the firewall disconnects",
       [&] { made->firewalls.store("fw1", firewall("fw1", "Alpha", "X1", "19.5", "Acme", false)); }, true},
      {"a field no family shows changes: it is not kept",
       [&] {
         // Disconnected, as the step before left it, so the hostname is the only difference from
         // the stored firewall.
         sophos::Firewall f = firewall("fw1", "Alpha", "X1", "19.5", "Acme", false);
         f.Hostname = sophos::Text("renamed.example.net");
         made->firewalls.store("fw1", f);
       },
       false},
      {"a field the posture families show changes",
       [&] {
         // Neither family of this collector shows the model, yet the version moves: it follows
         // every field the map keeps, including those for other families.
         sophos::Firewall f = firewall("fw1", "Alpha", "X1", "19.5", "Acme", false);
         f.Model = sophos::Text("XGS2100");
         made->firewalls.store("fw1", f);
       },
       true},
      {"an endpoint list with the same counts",
       [&] {
         // Another host but the same type and health, so the counts are still one good server and
         // the stored entry is equal to the old one.
         sophos::Endpoint other = endpoint("server", "good");
         other.Hostname = sophos::Text("another-host");
         made->endpoints.store("Acme", inventory::TenantEndpoints::from({other}));
       },
       false},
      {"an endpoint list with other counts",
       [&] { made->endpoints.store("Acme", inventory::TenantEndpoints::from({endpoint("server", "bad")})); },
       true},
      {"a tenant's list erased", [&] { made->endpoints.erase("Acme"); }, true},
      {"a firewall erased", [&] { made->firewalls.erase("fw1"); }, true},
      {"an absent firewall erased", [&] { made->firewalls.erase("fw1"); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::optional<std::uint64_t> before = collector->ChangeVersion();
    // Without a value on both sides the comparison below would find them equal, and the steps that
    // expect no move would pass without proving anything.
    ASSERT_TRUE(before.has_value());
    step.change();
    // Asks only whether the version differs, not by how much, so a step may move it more than
    // once.
    EXPECT_EQ(collector->ChangeVersion() != before, step.moves);
  }
}

// Checks the conversion on its own, the source of the 1 and 0 that sophos_firewall_up shows.
TEST(SophosCollector, MetricValueIsOneOnlyWhenConnected) {
  EXPECT_EQ(inventory::metricValue(true), 1.0);
  EXPECT_EQ(inventory::metricValue(false), 0.0);
}

}  // namespace
