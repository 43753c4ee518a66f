// The posture families: records as the API sends them, missing and odd values included, to
// the samples on the page.
#include "inventory/posture_collector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "inventory/endpoint_posture.hpp"
#include "inventory/posture_set.hpp"
#include "metrics/registry.hpp"
#include "support/records.hpp"
#include "support/text_page.hpp"

namespace {

using Fields = testsupport::EndpointPostureFields;
using testsupport::timestampAt;

// The moment the lists of the tables are stored: 2024-06-01T00:00:00Z.
constexpr std::int64_t kStoredAt = 1717200000;
// The same moment as a clock value: the records' timestamps are built from the bare seconds, while
// the code under test takes a time point.
const auto kStoredTime = std::chrono::system_clock::time_point(std::chrono::seconds(kStoredAt));

// Each sample line of a text page, series to value.
using Series = std::map<std::string, std::string>;

// Reads the page line by line into a map and leaves out blank lines and those starting with '#',
// so help and type texts play no part in the comparison. Each line, the last included, has to end
// in a newline; an empty page gives an empty map.
Series seriesOf(const std::string& page) {
  Series series;
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t end = page.find('\n', at);
    const std::string line = page.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, not the first, because label values may hold spaces too: a
    // line with the model SG 230 and the value 1 has to split just before the 1.
    const std::size_t space = line.rfind(' ');
    // emplace keeps the first value and reports false when the series is there already, so a
    // series written twice fails the test instead of vanishing in the map. It is an EXPECT because
    // the ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(series.emplace(line.substr(0, space), line.substr(space + 1)).second) << "twice: " << line;
  }
  return series;
}

// Expected series are compared as text, so the labels have to come in the order the page writes
// them, tenant before type. Nothing is escaped here: a caller whose tenant name holds a quote
// passes it with its backslash already in place.
std::string labels(const std::string& tenant, const std::string& type) {
  return "tenant=\"" + tenant + "\",type=\"" + type + "\"";
}
// The status goes in front of the shared labels, which keeps all three in alphabetical order.
std::string threats(const std::string& tenant, const std::string& status, const std::string& type) {
  return "sophos_endpoints_threats_status{status=\"" + status + "\"," + labels(tenant, type) + "}";
}
std::string services(const std::string& tenant, const std::string& status, const std::string& type) {
  return "sophos_endpoints_services_status{status=\"" + status + "\"," + labels(tenant, type) + "}";
}
std::string tamper(const std::string& tenant, const std::string& type) {
  return "sophos_endpoints_tamper_protection_disabled{" + labels(tenant, type) + "}";
}
std::string isolated(const std::string& tenant, const std::string& type) {
  return "sophos_endpoints_isolated{" + labels(tenant, type) + "}";
}
// The suffix picks the part of the histogram. Only the _bucket lines carry le, written after the
// other labels; the default empty le leaves it out, as _sum and _count need.
std::string ages(const std::string& suffix, const std::string& tenant, const std::string& type,
                 const std::string& le = "") {
  return "sophos_endpoints_last_seen_age_seconds" + suffix + "{" + labels(tenant, type) +
         (le.empty() ? "" : ",le=\"" + le + "\"") + "}";
}
// Takes the version before the status, as the product records in the cases do, but writes the
// labels alphabetically: code, status, tenant, version.
std::string product(const std::string& tenant, const std::string& code, const std::string& version,
                    const std::string& status) {
  return "sophos_endpoints_products{code=\"" + code + "\",status=\"" + status + "\",tenant=\"" + tenant +
         "\",version=\"" + version + "\"}";
}

// Upper bounds in seconds for an hour, a day, a week and thirty days, spelled as the page prints
// them: 2592000 comes out as 2.592e+06, and the text has to match.
const char* const kBuckets[] = {"3600", "86400", "604800", "2.592e+06", "+Inf"};

// Every sample a tenant with a stored list has, at 0 (products have none).
void addZeros(Series& series, const std::string& tenant) {
  // Each type has 17 samples: 4 statuses for threats and services each, tamper protection,
  // isolation, 5 buckets, the sum and the count. That makes 34 per tenant, which the cases then
  // need not spell out.
  for (const char* type : {"server", "workstation"}) {
    for (const char* status : {"bad", "good", "suspicious", "unknown"}) {
      series[threats(tenant, status, type)] = "0";
      series[services(tenant, status, type)] = "0";
    }
    series[tamper(tenant, type)] = "0";
    series[isolated(tenant, type)] = "0";
    for (const char* le : kBuckets) series[ages("_bucket", tenant, type, le)] = "0";
    series[ages("_sum", tenant, type)] = "0";
    series[ages("_count", tenant, type)] = "0";
  }
}

// One tenant of a case. The order of the endpoints matters only for where pageOf cuts the list
// into pages.
struct PostureList {
  std::string name;
  std::vector<Fields> endpoints;
  bool posture = true;  // stored with its posture counts, as with EXTRA_METRICS=posture
};

// The page of the posture set after it read each tenant's list (those stored with posture
// counts), the list handed over in pages of two endpoints as a listing would.
std::string pageOf(const std::vector<PostureList>& tenants) {
  inventory::PostureSet set;
  for (const PostureList& t : tenants) {
    // A tenant marked as stored without posture is never shown to the set, so none of its
    // endpoints can reach the page.
    if (!t.posture) continue;
    std::vector<sophos::Endpoint> list;
    // The records are built in full first, because the pages below are views into this vector and
    // it has to stay unchanged while they are read.
    for (const Fields& fields : t.endpoints) list.push_back(testsupport::endpoint(fields));
    const std::string id = "id-" + t.name;
    auto reader = set.readEndpoints({id, t.name}, kStoredTime);
    // Six endpoints go over as pages of 2, 2 and 2, nine as 2, 2, 2, 2 and 1. subspan may not
    // reach past the end, so min shortens the last page. An empty list hands over no page at all.
    for (std::size_t first = 0; first < list.size(); first += 2) {
      reader->page(std::span(list).subspan(first, std::min<std::size_t>(2, list.size() - first)));
    }
    // Called for an empty list as well: this call alone has to give such a tenant its zero
    // samples.
    reader->complete();
  }
  metrics::Registry registry;
  // Register answers with an error text, and an empty one means the collector was accepted.
  EXPECT_EQ(registry.Register(std::make_shared<inventory::EndpointPostureCollector>(set.tenants())), "");
  metrics::Gathering gathering = registry.Gather();
  // Comparing with an empty vector, rather than asking for its size, makes a failure print the
  // error messages themselves.
  EXPECT_EQ(gathering.errors(), std::vector<std::string>{});
  return testsupport::textPage(gathering);
}

// Each case starts from the zero samples of its tenants, puts the listed values over them and
// compares the whole page, so a sample too many fails just like a wrong value.
TEST(EndpointPosture, RecordsToSamples) {
  // Fields a record leaves out still count: threats and services without a status are unknown, and
  // tamper protection that isn't reported counts as disabled. That is why a case about isolation
  // also lists unknown statuses, such as 4 for its four computers.
  struct Case {
    const char* name;
    // Status texts have to match letter for letter: "Good" and " good" both count as unknown. The
    // type works alike, so "Server" and "securityVm" count as workstation. For ages a bucket
    // includes its bound: 3600 seconds is in the 3600 bucket, 3600.25 first shows in 86400. A
    // last-seen time 120 seconds ahead counts as age 0, and an endpoint without one is left out of
    // the count, which gives 3 for four servers.
    std::vector<PostureList> tenants;
    // Product counts are endpoints, not entries: the first endpoint names the same installed
    // product twice and adds 1, the second adds another, hence 2. Empty texts become unknown, so
    // an empty version and the version "unknown" on one endpoint merge into one combination
    // counted once. Upper and lower case stay apart.
    Series nonZero;  // over the zeros of every tenant stored with posture counts
  } cases[] = {
      {"threat and service statuses compared exactly, by the kind of sophos_endpoints_status",
       {{"Acme",
         {{.type = "server", .threats = "good", .services = "bad", .tamperProtection = true},
          {.type = "server", .threats = "Good", .services = "", .tamperProtection = true},
          {.type = "computer", .threats = "bad", .services = "good", .tamperProtection = true},
          {.type = "Server", .threats = "suspicious", .services = "suspicious", .tamperProtection = true},
          {.type = "computer", .threats = "", .services = "other", .tamperProtection = true},
          {.type = "securityVm", .threats = " good", .services = "good ", .tamperProtection = true}}}},
       {{threats("Acme", "good", "server"), "1"},
        {threats("Acme", "unknown", "server"), "1"},
        {services("Acme", "bad", "server"), "1"},
        {services("Acme", "unknown", "server"), "1"},
        {threats("Acme", "bad", "workstation"), "1"},
        {threats("Acme", "suspicious", "workstation"), "1"},
        {threats("Acme", "unknown", "workstation"), "2"},
        {services("Acme", "good", "workstation"), "1"},
        {services("Acme", "suspicious", "workstation"), "1"},
        {services("Acme", "unknown", "workstation"), "2"}}},
      {"tamper protection off or not reported; isolated only when exactly so",
       {{"Acme",
         {{.type = "server", .tamperProtection = true, .isolation = "isolated"},
          {.type = "server", .tamperProtection = false, .isolation = "Isolated"},
          {.type = "computer", .isolation = "notIsolated"},
          {.type = "computer", .tamperProtection = true},
          {.type = "computer", .tamperProtection = true, .isolation = "isolated"},
          {.type = "computer", .isolation = " isolated"}}}},
       {{tamper("Acme", "server"), "1"},
        {tamper("Acme", "workstation"), "2"},
        {isolated("Acme", "server"), "1"},
        {isolated("Acme", "workstation"), "1"},
        {threats("Acme", "unknown", "server"), "2"},
        {services("Acme", "unknown", "server"), "2"},
        {threats("Acme", "unknown", "workstation"), "4"},
        {services("Acme", "unknown", "workstation"), "4"}}},
      {"last-seen ages at the moment the list was stored; none without a last-seen time",
       {{"Acme",
         {{.type = "server", .tamperProtection = true, .lastSeenAt = timestampAt(kStoredAt)},
          {.type = "server", .tamperProtection = true, .lastSeenAt = timestampAt(kStoredAt - 3600)},
          {.type = "server", .tamperProtection = true, .lastSeenAt = timestampAt(kStoredAt + 120)},  // ahead
          {.type = "server", .tamperProtection = true},
          {.type = "computer",
           .tamperProtection = true,
           .lastSeenAt = timestampAt(kStoredAt - 3601, 750000000)},
          {.type = "computer", .tamperProtection = true, .lastSeenAt = timestampAt(kStoredAt - 604800)},
          {.type = "computer", .tamperProtection = true, .lastSeenAt = timestampAt(kStoredAt - 2592000)},
          {.type = "computer", .tamperProtection = true, .lastSeenAt = timestampAt(kStoredAt - 2592001)},
          {.type = "computer", .tamperProtection = true, .lastSeenAt = timestampAt(0)}}}},
       {{ages("_bucket", "Acme", "server", "3600"), "3"},
        {ages("_bucket", "Acme", "server", "86400"), "3"},
        {ages("_bucket", "Acme", "server", "604800"), "3"},
        {ages("_bucket", "Acme", "server", "2.592e+06"), "3"},
        {ages("_bucket", "Acme", "server", "+Inf"), "3"},
        {ages("_sum", "Acme", "server"), "3600"},
        {ages("_count", "Acme", "server"), "3"},
        {ages("_bucket", "Acme", "workstation", "86400"), "1"},
        {ages("_bucket", "Acme", "workstation", "604800"), "2"},
        {ages("_bucket", "Acme", "workstation", "2.592e+06"), "3"},
        {ages("_bucket", "Acme", "workstation", "+Inf"), "5"},
        // 3600.25 + 604800 + 2592000 + 2592001 + 1717200000
        {ages("_sum", "Acme", "workstation"), "1.72299240125e+09"},
        {ages("_count", "Acme", "workstation"), "5"},
        {threats("Acme", "unknown", "server"), "4"},
        {services("Acme", "unknown", "server"), "4"},
        {threats("Acme", "unknown", "workstation"), "5"},
        {services("Acme", "unknown", "workstation"), "5"}}},
      {"products: the combinations that occur, each endpoint counted once per combination",
       {{"Acme",
         {{.products = {{"interceptX", "2024.1", "installed"}, {"interceptX", "2024.1", "installed"}}},
          {.products = {{"interceptX", "2024.1", "installed"}, {"xdr", "2024.1", "notInstalled"}}},
          {.products = {{"", "", ""}}},
          {.products = {{"xdr", "", "installed"}, {"xdr", "unknown", "installed"}}},
          {},
          {.products = {{"InterceptX", "2024.1", "installed"}}}}}},
       {{product("Acme", "interceptX", "2024.1", "installed"), "2"},
        {product("Acme", "xdr", "2024.1", "notInstalled"), "1"},
        {product("Acme", "unknown", "unknown", "unknown"), "1"},
        {product("Acme", "xdr", "unknown", "installed"), "1"},
        {product("Acme", "InterceptX", "2024.1", "installed"), "1"},
        {tamper("Acme", "workstation"), "6"},
        {threats("Acme", "unknown", "workstation"), "6"},
        {services("Acme", "unknown", "workstation"), "6"}}},
      {"two tenants, one of them empty; label values escaped",
       {{"Acme \"A\"",
         {{.type = "server",
           .threats = "bad",
           .services = "good",
           .tamperProtection = true,
           .isolation = "isolated",
           .lastSeenAt = timestampAt(kStoredAt - 60),
           .products = {{"a\"b", "1\\2", "ok\n"}}}}},
        {"Empty", {}}},
       {{threats("Acme \\\"A\\\"", "bad", "server"), "1"},
        {services("Acme \\\"A\\\"", "good", "server"), "1"},
        {isolated("Acme \\\"A\\\"", "server"), "1"},
        {ages("_bucket", "Acme \\\"A\\\"", "server", "3600"), "1"},
        {ages("_bucket", "Acme \\\"A\\\"", "server", "86400"), "1"},
        {ages("_bucket", "Acme \\\"A\\\"", "server", "604800"), "1"},
        {ages("_bucket", "Acme \\\"A\\\"", "server", "2.592e+06"), "1"},
        {ages("_bucket", "Acme \\\"A\\\"", "server", "+Inf"), "1"},
        {ages("_sum", "Acme \\\"A\\\"", "server"), "60"},
        {ages("_count", "Acme \\\"A\\\"", "server"), "1"},
        {product("Acme \\\"A\\\"", "a\\\"b", "1\\\\2", "ok\\n"), "1"}}},
      {"a list stored without posture counts has no posture samples",
       {{"Acme", {{.type = "server", .threats = "bad"}}, false}, {"Beta", {{.type = "server"}}}},
       {{threats("Beta", "unknown", "server"), "1"},
        {services("Beta", "unknown", "server"), "1"},
        {tamper("Beta", "server"), "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Series expected;
    for (const PostureList& t : c.tenants) {
      // Without posture a tenant gets no zeros either, so a single sample of it on the page fails
      // the comparison.
      if (t.posture) {
        std::string escaped;
        // Only the quote is escaped, since no tenant name in the cases holds a backslash or a
        // newline. Acme "A" gets a backslash before each quote, the same spelling the case's own
        // keys use.
        for (char ch : t.name) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
        addZeros(expected, escaped);
      }
    }
    // Assignment replaces the zero where there is one and adds the series where there isn't, as
    // for products.
    for (const auto& [series, value] : c.nonZero) expected[series] = value;
    EXPECT_EQ(seriesOf(pageOf(c.tenants)), expected);
  }
}

TEST(EndpointPosture, AgesAreExactToTheNanosecondAndNeverNegative) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // Half a second past the full one, so that arithmetic on whole seconds alone would give wrong
  // ages.
  const auto at = std::chrono::system_clock::time_point(seconds(kStoredAt) + nanoseconds(500000000));
  // Across a whole second, the fraction seen (.75) is larger than the one at storage (.5), so a
  // second has to be borrowed: 1 + 0.5 - 0.75 = 0.75. The year 1 gives an age of 63852796800.5
  // seconds, which in nanoseconds is more than a signed 64-bit count can hold. Times ahead give 0,
  // by one nanosecond as well as by thousands of years.
  struct Case {
    const char* name;
    sophos::Timestamp seen;
    double age;
  } cases[] = {
      {"the same moment", timestampAt(kStoredAt, 500000000), 0},
      {"a fraction before", timestampAt(kStoredAt, 250000000), 0.25},
      {"across a whole second", timestampAt(kStoredAt - 1, 750000000), 0.75},
      {"a fraction after", timestampAt(kStoredAt, 500000001), 0},
      {"a year ahead", timestampAt(kStoredAt + 31536000), 0},
      {"the year 1", timestampAt(-62135596800), 62135596800.0 + kStoredAt + 0.5},
      {"the year 9999 is ahead", timestampAt(253402300799, 999999999), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The macro allows a difference of four steps between neighbouring doubles. Near the year 1
    // age a step is below a hundred-thousandth of a second, so the half second is still checked.
    EXPECT_DOUBLE_EQ(inventory::ageAt(c.seen, at), c.age);
  }
}

// Both families that use this carry the same three labels. As with the endpoint series, values are
// expected in their escaped form.
std::string firewallSeries(const std::string& family, const std::string& name, const std::string& serial,
                           const std::string& tenant) {
  return family + "{name=\"" + name + "\",serial=\"" + serial + "\",tenant=\"" + tenant + "\"}";
}
// The parameters put what identifies the firewall first, while the text has the labels in
// alphabetical order. Swapping two arguments still compiles, as all are strings, and shows up only
// as a failed comparison.
std::string info(const std::string& name, const std::string& serial, const std::string& tenant,
                 const std::string& mode, const std::string& clusterStatus, const std::string& managing,
                 const std::string& model, const std::string& reporting) {
  return "sophos_firewall_info{cluster_mode=\"" + mode + "\",cluster_status=\"" + clusterStatus +
         "\",managing=\"" + managing + "\",model=\"" + model + "\",name=\"" + name + "\",reporting=\"" +
         reporting + "\",serial=\"" + serial + "\",tenant=\"" + tenant + "\"}";
}

TEST(FirewallPosture, RecordsToSamples) {
  // Keeps the base record and the posture part separate, the way testsupport::firewall takes them.
  // Empty braces for the second stand for a firewall that reports no posture.
  struct Firewall {
    testsupport::FirewallFields fields;
    testsupport::FirewallPostureFields posture;
  };
  struct Case {
    const char* name;
    std::vector<Firewall> firewalls;
    // The whole page, with no zeros filled in: each firewall here has an info and a suspended
    // sample, but a status change sample only if it reports the time. A reported time of 0 gives a
    // sample of 0, which is different from no sample. 1714557600 seconds and 250000000 nanoseconds
    // print as 1.71455760025e+09.
    Series expected;
  } cases[] = {
      {"every field reported",
       {{{"fw-1", "Alpha", "X1", "19.5", "Acme", true},
         {"XGS2100", "activePassive", "primary", "approved", "approved", true,
          timestampAt(1714557600, 250000000)}}},
       {{info("Alpha", "X1", "Acme", "activePassive", "primary", "approved", "XGS2100", "approved"), "1"},
        {firewallSeries("sophos_firewall_suspended", "Alpha", "X1", "Acme"), "1"},
        {firewallSeries("sophos_firewall_status_changed_timestamp_seconds", "Alpha", "X1", "Acme"),
         "1.71455760025e+09"}}},
      {"nothing reported: unknown texts, not suspended, no status change time",
       {{{"fw-1", "Bravo", "Y2", "", "Acme", false}, {}}},
       {{info("Bravo", "Y2", "Acme", "unknown", "unknown", "unknown", "unknown", "unknown"), "1"},
        {firewallSeries("sophos_firewall_suspended", "Bravo", "Y2", "Acme"), "0"}}},
      {"two tenants; texts as sent, name and serial as sophos_firewall_up has them",
       {{{"fw-1", "Charlie", "Z3", "20.0", "Acme", true},
         {"SG 230 \"rev2\"", "Active-Passive", "PRIMARY", "pending", "", false, timestampAt(0)}},
        {{"fw-2", "", "", "20.0", "Beta", true}, {"XGS3300", "", "auxiliary", "", "approved", true, {}}}},
       {{info("Charlie", "Z3", "Acme", "Active-Passive", "PRIMARY", "pending", "SG 230 \\\"rev2\\\"",
              "unknown"),
         "1"},
        {firewallSeries("sophos_firewall_suspended", "Charlie", "Z3", "Acme"), "0"},
        {firewallSeries("sophos_firewall_status_changed_timestamp_seconds", "Charlie", "Z3", "Acme"), "0"},
        {info("", "", "Beta", "unknown", "auxiliary", "unknown", "XGS3300", "approved"), "1"},
        {firewallSeries("sophos_firewall_suspended", "", "", "Beta"), "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Map and registry are new in each round, so firewalls of an earlier case can't appear on the
    // page of the next.
    inventory::FirewallsMap firewalls;
    for (const Firewall& f : c.firewalls)
      firewalls.store(f.fields.id, testsupport::firewall(f.fields, f.posture));
    metrics::Registry registry;
    EXPECT_EQ(registry.Register(std::make_shared<inventory::FirewallPostureCollector>(firewalls)), "");
    metrics::Gathering gathering = registry.Gather();
    EXPECT_EQ(gathering.errors(), std::vector<std::string>{});
    EXPECT_EQ(seriesOf(testsupport::textPage(gathering)), c.expected);
  }
}

// Puts both collectors into one registry, so this also shows that their family names don't clash.
TEST(Posture, FamiliesHaveTheirTypesAndHelp) {
  inventory::PostureMap endpoints;
  inventory::FirewallsMap firewalls;
  // Product and status change samples exist only where a record reports them, so the endpoint here
  // has a product and the firewall a change time. The last-seen histogram needs no such record, as
  // it is there with zeros.
  const std::vector<sophos::Endpoint> list = {
      testsupport::endpoint(Fields{.products = {{"xdr", "1", "installed"}}})};
  // Filled directly with countPosture instead of through a PostureSet; the key is the tenant's
  // name.
  endpoints.store("Acme", inventory::countPosture(list, kStoredTime));
  firewalls.store("fw-1", testsupport::firewall({"fw-1", "Alpha", "X1", "1", "Acme", true},
                                                {.statusChangedAt = timestampAt(1)}));
  metrics::Registry registry;
  // An ASSERT, because the list of families below would mean nothing with a collector missing.
  ASSERT_EQ(registry.Register(std::make_shared<inventory::EndpointPostureCollector>(endpoints)), "");
  ASSERT_EQ(registry.Register(std::make_shared<inventory::FirewallPostureCollector>(firewalls)), "");
  std::map<std::string, metrics::MetricType> types;
  const metrics::Gathering gathering = registry.Gather();
  for (const metrics::Family& family : gathering.families()) {
    EXPECT_NE(family.help, "") << family.name;
    types[std::string(family.name)] = family.type;
  }
  using metrics::MetricType;
  // The complete map is compared, so a family added to either collector has to be added here too.
  // The parentheses around the map keep the preprocessor from taking its commas as separators
  // between macro arguments.
  EXPECT_EQ(types, (std::map<std::string, MetricType>{
                       {"sophos_endpoints_isolated", MetricType::Gauge},
                       {"sophos_endpoints_last_seen_age_seconds", MetricType::Histogram},
                       {"sophos_endpoints_products", MetricType::Gauge},
                       {"sophos_endpoints_services_status", MetricType::Gauge},
                       {"sophos_endpoints_tamper_protection_disabled", MetricType::Gauge},
                       {"sophos_endpoints_threats_status", MetricType::Gauge},
                       {"sophos_firewall_info", MetricType::Gauge},
                       {"sophos_firewall_status_changed_timestamp_seconds", MetricType::Gauge},
                       {"sophos_firewall_suspended", MetricType::Gauge},
                   }));
}

}  // namespace
