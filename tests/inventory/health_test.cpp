// The exporter's own work on its page: the health state, the API call tallies, and the
// families their collectors write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inventory/api_calls.hpp"
#include "inventory/health.hpp"
#include "inventory/health_collector.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/collectors.hpp"
#include "support/fake_response_writer.hpp"
#include "support/records.hpp"
#include "support/text_page.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Whole or half seconds only: those convert to the clock and back exactly.
Clock::time_point at(double unixSeconds) {
  // A floating-point duration does not convert to the clock's own duration implicitly, so the cast
  // is spelled out; it truncates whatever the clock cannot hold.
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(unixSeconds)));
}

using testsupport::tenant;

// A health state, a tenant map and a registry holding both collectors over them.
struct HealthPage {
  // The state comes before the collectors because members are initialised in declaration order and
  // the collectors' initialisers take health, tenants and calls. Destruction runs backwards, so
  // the registry goes first and the state last.
  Health health;
  ApiCalls calls;
  TenantsMap tenants;
  std::shared_ptr<HealthCollector> collector = std::make_shared<HealthCollector>(health, tenants);
  std::shared_ptr<ApiCallsCollector> callsCollector = std::make_shared<ApiCallsCollector>(calls);
  metrics::Registry registry;

  HealthPage() {
    // Register answers with an error text, and an empty one means the collector was accepted.
    EXPECT_EQ(registry.Register(collector), "");
    EXPECT_EQ(registry.Register(callsCollector), "");
  }
  std::string text() const {
    metrics::Gathering gathering = registry.Gather();
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list of errors.
    EXPECT_TRUE(gathering.errors().empty()) << gathering.errors().front();
    return testsupport::textPage(gathering);
  }
};

constexpr const char* kSweepsHeader =
    "# HELP estate_exporter_sweeps_total Sweeps of every tenant's firewalls and endpoints completed.\n"
    "# TYPE estate_exporter_sweeps_total counter\n";
constexpr const char* kTenantsHeader =
    "# HELP estate_exporter_tenants Tenants in the list the sweep visits now.\n"
    "# TYPE estate_exporter_tenants gauge\n";

// The two plain numbers show as 0 from the start, while families with no sample yet (last sweep,
// tenant listings, API calls) leave out even their HELP and TYPE lines.
TEST(HealthPage, BeforeAnyWorkOnlyTheSweepCountAndTheTenantCountShow) {
  HealthPage page;
  EXPECT_EQ(page.text(), std::string(kSweepsHeader) + "estate_exporter_sweeps_total 0\n" + kTenantsHeader +
                             "estate_exporter_tenants 0\n");
}

TEST(HealthPage, ListingOutcomesSweepsAndTenantsAsTheyHappened) {
  HealthPage page;
  page.tenants.store("t-1", tenant("t-1", "Acme"));
  page.tenants.store("t-2", tenant("t-2", "Acme"));  // the same name: the ID tells them apart
  page.tenants.store("t-3", tenant("t-3", "Never tried"));
  // The list has to come before the outcomes, since an outcome for a tenant that is not listed is
  // dropped. t-3 is listed and stored but gets no outcome: it counts in the 3 tenants and has no
  // listing line.
  page.health.tenantsListed({"t-1", "t-2", "t-3"});
  page.health.listingStored(TenantListing::firewalls, "t-1", "Acme", at(1700000000.5));
  page.health.listingStored(TenantListing::endpoints, "t-1", "Acme", at(1700000001));
  // A refusal with no earlier success gives t-2 an up line of 0 and no timestamp line, hence four
  // up lines below but three timestamps.
  page.health.listingRefused(TenantListing::firewalls, "t-2", "Acme");
  page.health.listingStored(TenantListing::endpoints, "t-2", "Acme", at(1700000002));
  page.health.sweepDone(at(1700000003.5), 2750ms);

  // The whole page is compared, so order counts too: families by name, then samples by listing,
  // tenant and tenant_id. That puts endpoints before firewalls although a firewall listing was
  // stored first.
  EXPECT_EQ(
      page.text(),
      "# HELP estate_exporter_last_sweep_duration_seconds Wall time of the last completed sweep.\n"
      "# TYPE estate_exporter_last_sweep_duration_seconds gauge\n"
      "estate_exporter_last_sweep_duration_seconds 2.75\n"
      "# HELP estate_exporter_last_sweep_timestamp_seconds Unix time at which the last completed "
      "sweep ended.\n"
      "# TYPE estate_exporter_last_sweep_timestamp_seconds gauge\n"
      "estate_exporter_last_sweep_timestamp_seconds 1.7000000035e+09\n" +
          std::string(kSweepsHeader) + "estate_exporter_sweeps_total 1\n" +
          "# HELP estate_exporter_tenant_listing_last_success_timestamp_seconds Unix time at which "
          "the tenant's listing was last stored.\n"
          "# TYPE estate_exporter_tenant_listing_last_success_timestamp_seconds gauge\n"
          "estate_exporter_tenant_listing_last_success_timestamp_seconds{listing=\"endpoints\","
          "tenant=\"Acme\",tenant_id=\"t-1\"} 1.700000001e+09\n"
          "estate_exporter_tenant_listing_last_success_timestamp_seconds{listing=\"endpoints\","
          "tenant=\"Acme\",tenant_id=\"t-2\"} 1.700000002e+09\n"
          "estate_exporter_tenant_listing_last_success_timestamp_seconds{listing=\"firewalls\","
          "tenant=\"Acme\",tenant_id=\"t-1\"} 1.7000000005e+09\n"
          "# HELP estate_exporter_tenant_listing_up 1 when the last attempt at the tenant's listing "
          "was stored, 0 when it was refused.\n"
          "# TYPE estate_exporter_tenant_listing_up gauge\n"
          "estate_exporter_tenant_listing_up{listing=\"endpoints\",tenant=\"Acme\",tenant_id=\"t-1\"} 1\n"
          "estate_exporter_tenant_listing_up{listing=\"endpoints\",tenant=\"Acme\",tenant_id=\"t-2\"} 1\n"
          "estate_exporter_tenant_listing_up{listing=\"firewalls\",tenant=\"Acme\",tenant_id=\"t-1\"} 1\n"
          "estate_exporter_tenant_listing_up{listing=\"firewalls\",tenant=\"Acme\",tenant_id=\"t-2\"} 0\n" +
          kTenantsHeader + "estate_exporter_tenants 3\n");
}

TEST(Health, ARefusalKeepsTheLastSuccessAndASuccessMovesIt) {
  Health health;
  health.tenantsListed({"t-1"});
  // Loads afresh on every call, so each expectation sees the state after the latest step. The key
  // is the listing's name, a slash and the tenant ID.
  auto outcome = [&] { return health.outcomes().load("firewalls/t-1"); };
  health.listingRefused(TenantListing::firewalls, "t-1", "Acme");
  // An assertion rather than an expectation, because the next lines dereference the outcome.
  ASSERT_TRUE(outcome());
  EXPECT_FALSE(outcome()->stored);
  EXPECT_FALSE(outcome()->lastStored) << "never stored yet";

  health.listingStored(TenantListing::firewalls, "t-1", "Acme", at(100));
  EXPECT_TRUE(outcome()->stored);
  EXPECT_EQ(outcome()->lastStored, 100);

  // Refused twice, so that a second refusal in a row is also shown to leave the time of the last
  // success, 100, in place.
  health.listingRefused(TenantListing::firewalls, "t-1", "Acme");
  health.listingRefused(TenantListing::firewalls, "t-1", "Acme");
  EXPECT_FALSE(outcome()->stored);
  EXPECT_EQ(outcome()->lastStored, 100);

  // The key holds the ID and not the name, so a renamed tenant overwrites its outcome in place
  // instead of gaining a second one.
  health.listingStored(TenantListing::firewalls, "t-1", "Acme Renamed", at(200));
  EXPECT_TRUE(outcome()->stored);
  EXPECT_EQ(outcome()->lastStored, 200);
  EXPECT_EQ(outcome()->tenantName, "Acme Renamed");
  EXPECT_FALSE(health.outcomes().load("endpoints/t-1")) << "the other listing was never tried";
}

TEST(Health, OnlyTenantsOfTheLastSuccessfulListingKeepTheirOutcomes) {
  Health health;
  // Before the first tenantsListed call no tenant counts as listed, so even a success leaves
  // nothing behind.
  health.listingStored(TenantListing::firewalls, "t-1", "Acme", at(1));
  EXPECT_EQ(health.outcomes().size(), 0u) << "no tenant listed yet";

  health.tenantsListed({"t-1", "t-2"});
  health.listingStored(TenantListing::firewalls, "t-1", "Acme", at(1));
  health.listingRefused(TenantListing::endpoints, "t-1", "Acme");
  health.listingStored(TenantListing::endpoints, "t-2", "Beta", at(2));
  // Two listings of t-1 and one of t-2; the refused one counts as an outcome as well.
  EXPECT_EQ(health.outcomes().size(), 3u);

  // t-1 left the list: its outcomes go, and the sweep that still visits it (the tenant map
  // keeps it) does not bring them back.
  health.tenantsListed({"t-2", "t-3"});
  EXPECT_FALSE(health.outcomes().load("firewalls/t-1"));
  EXPECT_FALSE(health.outcomes().load("endpoints/t-1"));
  health.listingStored(TenantListing::firewalls, "t-1", "Acme", at(3));
  EXPECT_FALSE(health.outcomes().load("firewalls/t-1"));
  ASSERT_TRUE(health.outcomes().load("endpoints/t-2"));
  EXPECT_EQ(health.outcomes().load("endpoints/t-2")->lastStored, 2);
  // What is left is endpoints/t-2, untouched by the new list. t-3 is listed now but has no entry
  // until a listing of it is tried.
  EXPECT_EQ(health.outcomes().size(), 1u);
}

TEST(HealthPage, VersionMovesWithEveryChangeOfThePageAndOnlyThen) {
  HealthPage page;
  std::uint64_t last = *page.collector->ChangeVersion();
  // Compares with the version seen at the previous call and then takes the new one as the
  // baseline, so each check covers just the steps since the last. A step added without its own
  // check would be counted in the next one.
  auto moved = [&] {
    const std::uint64_t now = *page.collector->ChangeVersion();
    const bool changed = now != last;
    last = now;
    return changed;
  };
  page.health.tenantsListed({"t-1"});
  EXPECT_FALSE(moved()) << "nothing on the page changed";
  page.tenants.store("t-1", tenant("t-1", "Acme"));
  EXPECT_TRUE(moved()) << "the tenant count";
  page.tenants.store("t-1", tenant("t-1", "Acme"));
  EXPECT_FALSE(moved()) << "the same tenant stored again";
  page.health.listingStored(TenantListing::firewalls, "t-1", "Acme", at(1));
  EXPECT_TRUE(moved());
  page.health.listingStored(TenantListing::firewalls, "t-1", "Acme", at(2));
  EXPECT_TRUE(moved()) << "the last success moved";
  page.health.listingRefused(TenantListing::firewalls, "t-1", "Acme");
  EXPECT_TRUE(moved());
  page.health.listingRefused(TenantListing::firewalls, "t-1", "Acme");
  EXPECT_FALSE(moved()) << "refused again: the page shows the same";
  page.health.sweepDone(at(3), 1s);
  EXPECT_TRUE(moved());
  // An empty list drops the outcome of t-1 but leaves the tenant map alone, so the tenant count
  // changes separately, at the erase below.
  page.health.tenantsListed({});
  EXPECT_TRUE(moved()) << "the outcomes of a tenant no longer listed went";
  page.tenants.erase("t-1");
  EXPECT_TRUE(moved());

  // The tallies have a collector of their own with its own version, so this check keeps a separate
  // baseline.
  std::uint64_t calls = *page.callsCollector->ChangeVersion();
  page.calls.record({"login", 200L, 10ms});
  EXPECT_NE(*page.callsCollector->ChangeVersion(), calls);
}

TEST(HealthPage, ApiCallsByRequestAndOutcomeWithTheirDurations) {
  HealthPage page;
  page.calls.record({"get_firewalls", 200L, 30ms});
  page.calls.record({"get_firewalls", 403L, 120ms});
  page.calls.record({"get_firewalls", 200L, 50ms});  // on the bound: in its bucket
  page.calls.record({"get_tenants", 429L, 2s});
  page.calls.record({"get_tenants", 200L, 61s});
  page.calls.record({"login", std::nullopt, 5ms});  // no answer came

  const std::string text = page.text();
  // Cuts out one family, up to the header of the next on the page. That next one is the sweep
  // count because no sweep has completed here, so the last-sweep families, which would sort
  // between the two, are absent.
  const std::string requests = text.substr(text.find("# HELP estate_exporter_api_requests_total"));
  EXPECT_EQ(requests.substr(0, requests.find("# HELP estate_exporter_sweeps_total")),
            "# HELP estate_exporter_api_requests_total Calls to the Sophos API by request and outcome (the "
            "HTTP status, or error when no answer came).\n"
            "# TYPE estate_exporter_api_requests_total counter\n"
            "estate_exporter_api_requests_total{code=\"200\",request=\"get_firewalls\"} 2\n"
            "estate_exporter_api_requests_total{code=\"200\",request=\"get_tenants\"} 1\n"
            "estate_exporter_api_requests_total{code=\"403\",request=\"get_firewalls\"} 1\n"
            "estate_exporter_api_requests_total{code=\"429\",request=\"get_tenants\"} 1\n"
            "estate_exporter_api_requests_total{code=\"error\",request=\"login\"} 1\n");
  const std::string durations =
      "# HELP estate_exporter_api_request_duration_seconds Duration of the calls to the Sophos API by "
      "request.\n"
      "# TYPE estate_exporter_api_request_duration_seconds histogram\n";
  // The duration family opens the page: its name and the request count's part after "api_request",
  // where an underscore sorts before an "s".
  ASSERT_TRUE(text.starts_with(durations)) << text;
  // Collects the rest of each bucket line after the opening quote of le, joined by semicolons. The
  // closing quote and brace stay in, so a bucket reads 0.05"} 2; in the expected strings.
  auto bucketsOf = [&](const std::string& request) {
    std::string lines;
    const std::string prefix =
        "estate_exporter_api_request_duration_seconds_bucket{request=\"" + request + "\",le=\"";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      lines += text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size()) + ";";
    }
    return lines;
  };
  // Buckets are cumulative: 30ms and 50ms are within 0.05, so the count starts at 2, and 120ms
  // joins at 0.25, making 3 from there on.
  EXPECT_EQ(
      bucketsOf("get_firewalls"),
      "0.05\"} 2;0.1\"} 2;0.25\"} 3;0.5\"} 3;1\"} 3;2.5\"} 3;5\"} 3;10\"} 3;30\"} 3;60\"} 3;+Inf\"} 3;");
  // The 2s call first counts at 2.5. The 61s call is beyond the last bound, 60, and shows only in
  // +Inf, which makes 2.
  EXPECT_EQ(
      bucketsOf("get_tenants"),
      "0.05\"} 0;0.1\"} 0;0.25\"} 0;0.5\"} 0;1\"} 0;2.5\"} 1;5\"} 1;10\"} 1;30\"} 1;60\"} 1;+Inf\"} 2;");
  // The sum is in seconds: 2 + 61 = 63.
  EXPECT_NE(text.find("estate_exporter_api_request_duration_seconds_sum{request=\"get_tenants\"} 63\n"),
            std::string::npos);
  // A call that got no answer still counts in the histogram, although its code is "error".
  EXPECT_NE(text.find("estate_exporter_api_request_duration_seconds_count{request=\"login\"} 1\n"),
            std::string::npos);
}

TEST(ApiCalls, TheDurationBucketsAreFixed) {
  // Upper bounds in seconds, ascending. They become the le labels on the page, so changing one
  // also changes the bucket strings expected above; +Inf is not in the list but is added on the
  // page.
  EXPECT_EQ(ApiCalls::durationBounds(), (std::vector<double>{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60}));
}

// Sweeps of several tenants at once record beside scrapes of the page, whose kept families
// must always make a whole page and, once the work stops, the page a fresh gathering gives.
TEST(HealthConcurrency, KeptPagesStayWholeWhileWorkIsRecordedAndSettleOnAFreshGathering) {
  auto page = std::make_unique<HealthPage>();
  // A second registry over the same collectors, each wrapped in a view, so both pages describe the
  // same state and can be compared.
  metrics::Registry fresh;
  for (std::shared_ptr<metrics::Collector> c :
       std::vector<std::shared_ptr<metrics::Collector>>{page->collector, page->callsCollector}) {
    ASSERT_EQ(fresh.Register(std::make_shared<testsupport::UnversionedView>(c)), "");
  }
  const http::Handler keptHandler = metrics::ExpositionHandler(page->registry);
  const http::Handler freshHandler = metrics::ExpositionHandler(fresh);
  // A null entry sends no Accept header and so gets the default format; the other asks for
  // delimited protobuf.
  const char* const accepts[] = {
      nullptr, "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited"};
  // The two scrapes run one after the other, so while workers record, their bodies may rightly
  // differ. Only the status is checked here; the bodies are returned for comparison once the work
  // has stopped.
  auto scrapeBoth = [&](const char* accept) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (accept) headers.emplace_back("Accept", accept);
    httptest::FakeResponseWriter kept, again;
    keptHandler(httptest::scrapeRequest(headers), kept);
    freshHandler(httptest::scrapeRequest(headers), again);
    EXPECT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(again.status, 200) << again.body;
    return std::pair(kept.body, again.body);
  };

  std::atomic<bool> working{true};
  std::thread scraper([&] {
    for (int i = 0; working.load(); ++i) scrapeBoth(accepts[i % 2]);
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    // w is captured by value because the loop changes it while the threads run; page may be a
    // reference because the workers are joined before it goes.
    workers.emplace_back([&page, w] {
      for (int i = 0; i < 300; ++i) {
        // 7 and 20 share no factor, so each worker passes through all of t-0 to t-19, and the
        // workers meet on the same tenants. For example, i = 3 and w = 1 give 22 % 20, t-2.
        const std::string id = "t-" + std::to_string((i * 7 + w) % 20);
        if (w == 0 && i % 60 == 0) {
          std::vector<std::string> listed;
          // The list alternates between all 20 tenants (i = 0, 120, 240) and t-5 to t-19 (i = 60,
          // 180), so outcomes of the first five are dropped while other workers record.
          for (int t = i % 120 == 0 ? 0 : 5; t < 20; ++t) listed.push_back("t-" + std::to_string(t));
          page->health.tenantsListed(listed);
          page->tenants.store(id, tenant(id, "Tenant " + id));
        }
        const TenantListing listing = i % 2 ? TenantListing::firewalls : TenantListing::endpoints;
        if (i % 3 == 0) {
          page->health.listingRefused(listing, id, "Tenant " + id);
        } else {
          page->health.listingStored(listing, id, "Tenant " + id, at(1700000000 + i));
        }
        // Even i calls get_endpoints and every fifth i gives 403, so multiples of 10 make the
        // get_endpoints 403 series looked for at the end.
        page->calls.record(
            {i % 2 ? "get_firewalls" : "get_endpoints", i % 5 ? 200L : 403L, std::chrono::milliseconds(i)});
        // True at i = 49, 99, 149, 199, 249 and 299: six sweeps for each worker.
        if (i % 50 == 49) page->health.sweepDone(at(1700000000 + i), std::chrono::milliseconds(i));
      }
    });
  }
  // The workers are joined before the flag is cleared, so the scraper keeps going for the whole of
  // their work. It is joined in turn before the final comparison, which needs the state at rest.
  for (std::thread& t : workers) t.join();
  working = false;
  scraper.join();

  for (const char* accept : accepts) {
    auto [kept, again] = scrapeBoth(accept);
    EXPECT_EQ(kept, again);
  }
  // Three workers with six sweeps each; a lower count would mean a concurrent sweepDone was lost.
  EXPECT_EQ(page->health.sweeps().completed, 18u);
  EXPECT_NE(scrapeBoth(nullptr).first.find(
                "estate_exporter_api_requests_total{code=\"403\",request=\"get_endpoints\"} "),
            std::string::npos);
}

}  // namespace
}  // namespace inventory
