// The metrics page of the inventory keeps its families between changes of the maps; it must
// stay, byte for byte, what a fresh gathering of the same maps gives.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../metrics/fake_http.hpp"
#include "support/inflate.hpp"
#include "support/collectors.hpp"
#include "support/estate.hpp"
#include "inventory/collector.hpp"
#include "inventory/maps.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"

namespace {

using metrics::testing::FakeResponseWriter;
using metrics::testing::Inflate;
using metrics::testing::MakeRequest;

const char* const kAccepts[] = {
    "",
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
};

struct Answer {
  int status = 0;
  std::string contentType;
  std::string encoding;
  std::string page;  // decompressed
};

Answer scrape(const http::Handler& handler, const char* accept, bool gzip) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (*accept != '\0') headers.emplace_back("Accept", accept);
  if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
  FakeResponseWriter response;
  handler(MakeRequest(headers), response);
  const std::string encoding = response.header("Content-Encoding");
  return {response.status(), response.header("Content-Type"), encoding,
          encoding == "gzip" ? Inflate(response.body()) : response.body()};
}

// The inventory's maps with two registries over them: one whose collector keeps its families
// while the maps do not change, and one that sees the same collector without its version
// and so gathers it afresh at every scrape. Both have the page's handler, and both are always
// scraped together, so that their scrape counters agree.
struct TwoPages {
  inventory::FirewallsMap firewalls;
  inventory::EndpointsMap endpoints;
  metrics::Registry kept;
  metrics::Registry fresh;
  http::Handler keptHandler;
  http::Handler freshHandler;

  TwoPages() {
    auto collector = inventory::newSophosCollector(firewalls, endpoints);
    EXPECT_EQ(kept.Register(collector), "");
    EXPECT_EQ(fresh.Register(std::make_shared<metrics::testing::UnversionedView>(collector)), "");
    keptHandler = metrics::ExpositionHandler(kept);
    freshHandler = metrics::ExpositionHandler(fresh);
  }

  // Scrapes both; returns the kept page's answer and whether the two were the same.
  std::pair<Answer, bool> scrapeBoth(const char* accept, bool gzip) {
    Answer got = scrape(keptHandler, accept, gzip);
    Answer want = scrape(freshHandler, accept, gzip);
    const bool same = got.status == want.status && got.contentType == want.contentType &&
                      got.encoding == want.encoding && got.page == want.page;
    return {std::move(got), same};
  }
};

// Made on the heap, as the other inventory tests do, for ThreadSanitizer's sake.
std::unique_ptr<TwoPages> newTwoPages() { return std::make_unique<TwoPages>(); }

constexpr int kFirewalls = 12;
constexpr int kTenants = 6;

TEST(KeptPage, RandomStoresErasesAndScrapesMatchAFreshGathering) {
  auto pages = newTwoPages();
  std::mt19937 random(1216);
  int answered500 = 0;
  int answered200 = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const int i = static_cast<int>(random() % kFirewalls);
    const int generation = static_cast<int>(random() % 3);
    switch (random() % 20) {
      case 0:
      case 1:
      case 2:
      case 3:  // a firewall stored, often as it already was
        pages->firewalls.store(inventory_test::firewallID(i), inventory_test::makeFirewall(i, generation));
        break;
      case 4: {  // a second firewall with the same labels as the first at that generation: a clash
        sophos::Firewall twin = inventory_test::makeFirewall(i, generation);
        twin.ID = sophos::Text("twin-" + std::to_string(i));
        pages->firewalls.store(twin.ID.str(), twin);
        break;
      }
      case 5:
      case 6:
        for (int t = 0; t < kFirewalls; ++t) pages->firewalls.erase("twin-" + std::to_string(t));
        break;
      case 7:
        pages->firewalls.erase(inventory_test::firewallID(i));
        break;
      case 8:
      case 9:
      case 10: {  // a tenant's endpoint list, often with the counts it already had
        const int tenant = i % kTenants;
        pages->endpoints.store(
            inventory_test::tenantName(tenant),
            inventory::TenantEndpoints::from(inventory_test::makeEndpointList(tenant, generation)));
        break;
      }
      case 11:
        pages->endpoints.erase(inventory_test::tenantName(i % kTenants));
        break;
      default: {
        auto [answer, same] = pages->scrapeBoth(kAccepts[random() % std::size(kAccepts)], random() % 2 == 0);
        ASSERT_TRUE(same) << answer.page;
        answered500 += answer.status == 500;
        answered200 += answer.status == 200;
      }
    }
  }
  // The run must have seen both answers, and mostly pages, for it to say anything.
  EXPECT_GT(answered500, 0);
  EXPECT_GT(answered200, 2 * answered500);
}

TEST(KeptPage, ClashAnswers500LikeAFreshGatheringAndThePageComesBack) {
  auto pages = newTwoPages();
  for (int i = 0; i < kFirewalls; ++i) {
    pages->firewalls.store(inventory_test::firewallID(i), inventory_test::makeFirewall(i, 1));
  }
  pages->endpoints.store(inventory_test::tenantName(0),
                         inventory::TenantEndpoints::from(inventory_test::makeEndpointList(0, 1)));
  auto everyFormat = [&](int status) {
    for (const char* accept : kAccepts) {
      for (bool gzip : {false, true}) {
        SCOPED_TRACE(std::string(accept) + (gzip ? " gzip" : ""));
        auto [answer, same] = pages->scrapeBoth(accept, gzip);
        EXPECT_TRUE(same) << answer.page;
        EXPECT_EQ(answer.status, status);
      }
    }
  };
  everyFormat(200);
  sophos::Firewall twin = inventory_test::makeFirewall(3, 1);
  twin.ID = sophos::Text("twin");
  pages->firewalls.store("twin", twin);
  everyFormat(500);
  auto [answer, same] = pages->scrapeBoth("", true);
  EXPECT_TRUE(
      answer.page.starts_with("An error has occurred while serving metrics:\n\ncollected metric "
                              "\"sophos_firewall_up\" { label:<name:\"name\" value:\"name-3\" > "))
      << answer.page;
  EXPECT_EQ(answer.encoding, "") << "an error answer is never compressed";
  pages->firewalls.erase("twin");
  everyFormat(200);
}

// Checks a text page taken while writers store: every firewall line whole, eight lines for
// every tenant.
void checkTextPage(const std::string& page) {
  std::map<std::string, int> linesPerTenant;
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t end = page.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the page ends in the middle of a line";
    const std::string line = page.substr(at, end - at);
    at = end + 1;
    auto value = [&](const std::string& name) {
      const std::size_t from = line.find(name + "=\"") + name.size() + 2;
      return line.substr(from, line.find('"', from) - from);
    };
    if (line.starts_with("sophos_firewall_up{")) {
      inventory_test::checkFirewallLabels(value("name"), value("serial"), value("version"), value("tenant"),
                                          std::stod(line.substr(line.rfind(' ') + 1)));
    } else if (line.starts_with("sophos_endpoints_status{")) {
      ++linesPerTenant[value("tenant")];
    }
  }
  for (const auto& [tenant, lines] : linesPerTenant) EXPECT_EQ(lines, 8) << tenant;
}

// Scrapes beside a writer that stores and erases: each page whole, and once the writer is
// done, every format the same as a fresh gathering. (Run under ThreadSanitizer too.)
TEST(KeptPageConcurrency, ScrapesBesideStoresAreWholeAndSettleOnAFreshGathering) {
  auto pages = newTwoPages();
  constexpr int kScrapers = 2;
  constexpr int kMinScrapes = 40;
  std::atomic<int> scrapes{0};
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    std::mt19937 random(7);
    for (int op = 0; op < 600 || scrapes.load() < kMinScrapes; ++op) {
      const int i = static_cast<int>(random() % kFirewalls);
      const int generation = static_cast<int>(random() % 4);
      switch (random() % 4) {
        case 0:
          pages->firewalls.store(inventory_test::firewallID(i), inventory_test::makeFirewall(i, generation));
          break;
        case 1:
          pages->firewalls.erase(inventory_test::firewallID(i));
          break;
        case 2:
          pages->endpoints.store(
              inventory_test::tenantName(i % kTenants),
              inventory::TenantEndpoints::from(inventory_test::makeEndpointList(i % kTenants, generation)));
          break;
        default:
          pages->endpoints.erase(inventory_test::tenantName(i % kTenants));
      }
      if (op % 8 == 0) std::this_thread::yield();
    }
    writing = false;
  });
  std::vector<std::thread> scrapers;
  for (int s = 0; s < kScrapers; ++s) {
    scrapers.emplace_back([&, s] {
      std::mt19937 random(100 + s);
      while (writing.load()) {
        const char* accept = kAccepts[random() % std::size(kAccepts)];
        const bool gzip = random() % 2 == 0;
        // Both registries are scraped, so that their counters stay the same; the two pages
        // may show different moments of the maps.
        Answer kept = scrape(pages->keptHandler, accept, gzip);
        Answer fresh = scrape(pages->freshHandler, accept, gzip);
        EXPECT_EQ(kept.status, 200);
        EXPECT_EQ(fresh.status, 200);
        if (*accept == '\0') checkTextPage(kept.page);
        ++scrapes;
      }
    });
  }
  writer.join();
  for (auto& scraper : scrapers) scraper.join();

  for (const char* accept : kAccepts) {
    for (bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(accept) + (gzip ? " gzip" : ""));
      auto [answer, same] = pages->scrapeBoth(accept, gzip);
      EXPECT_TRUE(same) << answer.page;
      EXPECT_EQ(answer.status, 200);
    }
  }
}

}  // namespace
