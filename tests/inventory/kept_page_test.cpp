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

#include "inventory/collector.hpp"
#include "inventory/maps.hpp"
#include "inventory/posture_collector.hpp"
#include "inventory/routines.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/estate.hpp"
#include "support/kept_and_fresh.hpp"
#include "support/records.hpp"

namespace {

using testsupport::PageAnswer;

// The inventory's maps under the collector, on a kept page and a fresh one.
struct TwoPages {
  inventory::FirewallsMap firewalls;
  inventory::EndpointsMap endpoints;
  testsupport::KeptAndFreshPages pages;

  TwoPages() {
    pages.add(testsupport::newSophosCollector(firewalls, endpoints));
    pages.serve();
  }

  // Scrapes both; returns the kept page's answer and whether the two were the same.
  std::pair<PageAnswer, bool> scrapeBoth(const char* accept, bool gzip) {
    auto [got, want] = pages.scrapeBoth(accept, gzip);
    const bool same = got.samePage(want);
    return {std::move(got), same};
  }
};

// The kept page's answer, and whether a fresh gathering gave the same page.
std::pair<PageAnswer, bool> keptAndSame(std::pair<PageAnswer, PageAnswer> both) {
  const bool same = both.first.samePage(both.second);
  return {std::move(both.first), same};
}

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
        pages->firewalls.store(testsupport::firewallID(i), testsupport::makeFirewall(i, generation));
        break;
      case 4: {  // a second firewall with the same labels as the first at that generation: a clash
        sophos::Firewall twin = testsupport::makeFirewall(i, generation);
        twin.ID = sophos::Text("twin-" + std::to_string(i));
        pages->firewalls.store(twin.ID.str(), twin);
        break;
      }
      case 5:
      case 6:
        for (int t = 0; t < kFirewalls; ++t) pages->firewalls.erase("twin-" + std::to_string(t));
        break;
      case 7:
        pages->firewalls.erase(testsupport::firewallID(i));
        break;
      case 8:
      case 9:
      case 10: {  // a tenant's endpoint list, often with the counts it already had
        const int tenant = i % kTenants;
        pages->endpoints.store(
            testsupport::tenantName(tenant),
            inventory::TenantEndpoints::from(testsupport::makeEndpointList(tenant, generation)));
        break;
      }
      case 11:
        pages->endpoints.erase(testsupport::tenantName(i % kTenants));
        break;
      default: {
        auto [answer, same] = pages->scrapeBoth(
            testsupport::kAccepts[random() % std::size(testsupport::kAccepts)], random() % 2 == 0);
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
    pages->firewalls.store(testsupport::firewallID(i), testsupport::makeFirewall(i, 1));
  }
  pages->endpoints.store(testsupport::tenantName(0),
                         inventory::TenantEndpoints::from(testsupport::makeEndpointList(0, 1)));
  auto everyFormat = [&](int status) {
    for (const char* accept : testsupport::kAccepts) {
      for (bool gzip : {false, true}) {
        SCOPED_TRACE(std::string(accept) + (gzip ? " gzip" : ""));
        auto [answer, same] = pages->scrapeBoth(accept, gzip);
        EXPECT_TRUE(same) << answer.page;
        EXPECT_EQ(answer.status, status);
      }
    }
  };
  everyFormat(200);
  sophos::Firewall twin = testsupport::makeFirewall(3, 1);
  twin.ID = sophos::Text("twin");
  pages->firewalls.store("twin", twin);
  everyFormat(500);
  auto [answer, same] = pages->scrapeBoth("", true);
  EXPECT_TRUE(
      answer.page.starts_with("An error has occurred while serving metrics:\n\ncollected metric "
                              "\"sophos_firewall_up\" { label:<name:\"name\" value:\"name-3\" > "))
      << answer.page;
  EXPECT_EQ(answer.contentEncoding.value_or(""), "") << "an error answer is never compressed";
  pages->firewalls.erase("twin");
  everyFormat(200);
}

// The lines of the estate's own families (sophos_*), without the scrape statistics around them.
std::string sophosLines(const std::string& page) {
  std::string lines;
  for (std::size_t at = 0, end; at < page.size(); at = end + 1) {
    end = page.find('\n', at);
    if (page.compare(at, 7, "sophos_") == 0) lines += page.substr(at, end + 1 - at);
  }
  return lines;
}

// A sweep finds one endpoint whose tamper protection was switched off, nothing else changed:
// with the posture families on, the next page shows it (and stays what a fresh gathering
// gives), while the families of the counts by health stay kept; with them off, the page is
// as it was.
TEST(KeptPage, APostureOnlyChangeShowsOnTheNextPageWhenPostureIsOn) {
  for (bool posture : {false, true}) {
    SCOPED_TRACE(posture ? "posture on" : "posture off");
    auto maps = std::make_unique<testsupport::CollectedInventory>();
    inventory::TenantsMap tenants;
    auto postureSet = std::make_unique<inventory::PostureSet>();
    inventory::Inventory swept{
        .tenants = tenants, .firewalls = maps->firewalls, .endpoints = maps->endpoints};
    if (posture) swept.extras.push_back(postureSet.get());
    testsupport::KeptAndFreshPages pages;
    auto counts = testsupport::newSophosCollector(maps->firewalls, maps->endpoints);
    pages.add(counts);
    if (posture) {
      std::vector<std::shared_ptr<metrics::Collector>> extra;
      postureSet->collectors({maps->firewalls, maps->endpoints}, extra);
      for (auto& collector : extra) pages.add(collector);
    }
    pages.serve();

    tenants.store("t1", testsupport::tenant("t1", "Acme", "https://h"));
    bool tamperProtection = true;
    inventory::Listings listings;
    listings.firewalls = [](const std::string&, const std::string&) {
      return sophos::Listing<sophos::Firewall>{
          {testsupport::firewall({"fw-1", "Alpha", "X1", "1", "", true})}, ""};
    };
    listings.endpoints = [&](const std::string&, const std::string&) {
      sophos::Endpoint endpoint = testsupport::endpoint("server", "good");
      endpoint.TamperProtectionEnabled = tamperProtection;
      return sophos::Listing<sophos::Endpoint>{{endpoint, testsupport::endpoint("computer", "good")}, ""};
    };
    const std::string tamperLine =
        "sophos_endpoints_tamper_protection_disabled{tenant=\"Acme\",type=\"server\"} ";

    inventory::processFirewallsAndEndpoints(swept, listings);
    auto [before, same] = keptAndSame(pages.scrapeBoth("", false));
    EXPECT_TRUE(same) << before.page;
    const std::optional<std::uint64_t> countsVersion = counts->ChangeVersion();

    tamperProtection = false;
    inventory::processFirewallsAndEndpoints(swept, listings);
    auto [after, sameAfter] = keptAndSame(pages.scrapeBoth("", false));
    EXPECT_TRUE(sameAfter) << after.page;
    EXPECT_EQ(counts->ChangeVersion(), countsVersion) << "the counts by health did not change";
    ASSERT_TRUE(maps->endpoints.load("Acme"));
    EXPECT_EQ(postureSet->tenants().load("Acme") != nullptr, posture) << "posture counted only when on";
    if (posture) {
      EXPECT_NE(before.page.find(tamperLine + "0\n"), std::string::npos) << before.page;
      EXPECT_NE(after.page.find(tamperLine + "1\n"), std::string::npos) << after.page;
    } else {
      EXPECT_EQ(before.page.find("sophos_endpoints_tamper"), std::string::npos) << before.page;
      EXPECT_EQ(sophosLines(after.page), sophosLines(before.page));
    }
  }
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
      testsupport::checkFirewallLabels(value("name"), value("serial"), value("version"), value("tenant"),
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
          pages->firewalls.store(testsupport::firewallID(i), testsupport::makeFirewall(i, generation));
          break;
        case 1:
          pages->firewalls.erase(testsupport::firewallID(i));
          break;
        case 2:
          pages->endpoints.store(
              testsupport::tenantName(i % kTenants),
              inventory::TenantEndpoints::from(testsupport::makeEndpointList(i % kTenants, generation)));
          break;
        default:
          pages->endpoints.erase(testsupport::tenantName(i % kTenants));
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
        const char* accept = testsupport::kAccepts[random() % std::size(testsupport::kAccepts)];
        const bool gzip = random() % 2 == 0;
        // Both registries are scraped, so that their counters stay the same; the two pages
        // may show different moments of the maps.
        PageAnswer kept = pages->pages.scrapeKept(accept, gzip);
        PageAnswer fresh = pages->pages.scrapeFresh(accept, gzip);
        EXPECT_EQ(kept.status, 200);
        EXPECT_EQ(fresh.status, 200);
        if (*accept == '\0') checkTextPage(kept.page);
        ++scrapes;
      }
    });
  }
  writer.join();
  for (auto& scraper : scrapers) scraper.join();

  for (const char* accept : testsupport::kAccepts) {
    for (bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(accept) + (gzip ? " gzip" : ""));
      auto [answer, same] = pages->scrapeBoth(accept, gzip);
      EXPECT_TRUE(same) << answer.page;
      EXPECT_EQ(answer.status, 200);
    }
  }
}

}  // namespace
