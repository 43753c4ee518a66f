// Decoding of a realistic endpoint page (100 endpoints, every field present, about 2 KB of
// JSON each) and the memory a stored Endpoint takes, heap included; decoding of a realistic
// alert page (100 alerts, every field present), which must go at least as fast in bytes per
// second as the endpoint page.
//
//   cmake --build build --target bench_sophos_records && ./build/bench/bench_sophos_records
//
// Figures when last measured (Release, g++ 12): about 560 bytes of heap per stored endpoint
// (sizeof(Endpoint) 248, pool 315), against about 2.8 KB when every field was a std::string.
// Alert pages (813 bytes of JSON per alert) decoded at 800 to 860 MB/s against 520 to 565 MB/s
// for endpoint pages on the 2-core machine lightly loaded, 500 against 314 under a heavy load;
// with interning, as endpoint pages are decoded, they went at 310 to 370 MB/s.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/decode.hpp"
#include "sophos/text_pool.hpp"
#include "support/api_pages.hpp"

namespace {

std::string hex(unsigned value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*x", width, value);
  return buffer;
}

std::string uuid(unsigned seed) {
  return hex(seed * 2654435761u, 8) + "-" + hex(seed & 0xffff, 4) + "-4" + hex(seed % 0xfff, 3) + "-8" +
         hex((seed * 7) % 0xfff, 3) + "-" + hex(seed * 40503u, 8) + hex(seed % 0xffff, 4);
}

// One endpoint as the API writes it, pretty-printed like its answers, with every field.
std::string endpointJson(unsigned i) {
  const bool server = i % 4 == 0;
  const char* health[] = {"good", "bad", "suspicious", "unknown"};
  std::string s;
  s += "    {\n";
  s += "      \"id\": \"" + uuid(i) + "\",\n";
  s += std::string("      \"type\": \"") + (server ? "server" : "computer") + "\",\n";
  s += "      \"tenant\": { \"id\": \"" + uuid(7) + "\", \"name\": \"Boulangerie Martin SARL\" },\n";
  s += "      \"hostname\": \"" + std::string(server ? "SRV-FILES-" : "LAPTOP-") + hex(i, 6) + "\",\n";
  s += "      \"health\": {\n";
  s += std::string("        \"overall\": \"") + health[i % 4] + "\",\n";
  s += "        \"threats\": { \"status\": \"good\" },\n";
  s += "        \"services\": {\n";
  s += "          \"status\": \"good\",\n";
  s += "          \"serviceDetails\": [\n";
  const char* services[] = {"HitmanPro.Alert service",
                            "Sophos Endpoint Defense",
                            "Sophos File Scanner",
                            "Sophos Health Service",
                            "Sophos MCS Agent",
                            "Sophos MCS Client",
                            "Sophos Network Threat Protection",
                            "Sophos System Protection"};
  for (int k = 0; k < 8; ++k) {
    s += std::string("            { \"name\": \"") + services[k] + "\", \"status\": \"running\" }" +
         (k < 7 ? ",\n" : "\n");
  }
  s += "          ]\n        }\n      },\n";
  s += "      \"os\": {\n";
  s += std::string("        \"isServer\": ") + (server ? "true" : "false") + ",\n";
  s += "        \"platform\": \"windows\",\n";
  s += std::string("        \"name\": \"") +
       (server ? "Windows Server 2022 Standard" : "Windows 11 Enterprise") + "\",\n";
  s += "        \"majorVersion\": 10,\n        \"minorVersion\": 0,\n";
  s += "        \"build\": " + std::to_string(19045 + i % 3000) + "\n      },\n";
  s += "      \"ipv4Addresses\": [ \"10." + std::to_string(i % 250) + ".0.12\", \"192.168.50." +
       std::to_string(i % 250) + "\" ],\n";
  s += "      \"macAddresses\": [ \"00:1A:2B:" + hex(i % 256, 2) + ":4D:5E\", \"00:1A:2B:" + hex(i % 256, 2) +
       ":4D:5F\" ],\n";
  s += "      \"associatedPerson\": { \"name\": \"Jean Dupont " + std::to_string(i) +
       "\", \"viaLogin\": \"MARTIN\\\\jdupont" + std::to_string(i) + "\", \"id\": \"" + uuid(i + 100000) +
       "\" },\n";
  s += "      \"tamperProtectionEnabled\": true,\n";
  s += "      \"assignedProducts\": [\n";
  s += "        { \"code\": \"coreAgent\", \"version\": \"2023.2.0.41\", \"status\": \"installed\" },\n";
  s += "        { \"code\": \"endpointProtection\", \"version\": \"10.8.11.7\", \"status\": \"installed\" "
       "},\n";
  s += "        { \"code\": \"interceptX\", \"version\": \"2023.2.1.5\", \"status\": \"installed\" },\n";
  s += "        { \"code\": \"xdr\", \"version\": \"2023.2.1.5\", \"status\": \"installed\" }\n      ],\n";
  s += "      \"lastSeenAt\": \"2024-06-01T07:" + std::to_string(10 + i % 50) + ":42.987Z\",\n";
  s += "      \"isolation\": { \"status\": \"notIsolated\", \"adminIsolated\": false, \"selfIsolated\": "
       "false },\n";
  s += "      \"encryption\": { \"volumes\": [ { \"volumeId\": \"" + uuid(i + 200000) +
       "\", \"status\": \"encrypted\" } ] },\n";
  s += "      \"lockdown\": { \"status\": \"notInstalled\", \"updateStatus\": \"notInstalled\" },\n";
  s += "      \"ipv6Addresses\": [ \"fe80::1a2b:3c4d:5e6f:" + hex(i, 4) + "\", \"2001:db8::" + hex(i, 4) +
       "\" ]\n";
  s += "    }";
  return s;
}

// A list answer of `count` items written by `itemJson`, numbered from `first`.
std::string listPage(std::string (*itemJson)(unsigned), unsigned count, unsigned first = 0) {
  std::vector<std::string> items;
  for (unsigned i = first; i < first + count; ++i) items.push_back(itemJson(i));
  return testsupport::listPage(
      items, R"({"fromKey":"a1","nextKey":"eyJpZCI6IjEyMyJ9","size":100,"maxSize":500,"items":4300})");
}

// A page of `count` endpoints, numbered from `first`.
std::string endpointPage(unsigned count, unsigned first = 0) { return listPage(endpointJson, count, first); }

const std::string& samplePage() {
  static const std::string page = endpointPage(100);
  return page;
}

// Decodes a page of 100 items as a listing does, each time into a new answer (and pool), and
// reports the speed in bytes of JSON per second.
template <class Answer>
void decodePages(benchmark::State& state, const std::string& body, const char* perItem) {
  const sophos::Decoder decoder;
  for (auto _ : state) {
    Answer page;
    const std::string error = decoder.Decode(body, page);
    if (!error.empty() || page.Items.size() != 100) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters[perItem] = static_cast<double>(body.size()) / 100.0;
}

void BM_DecodeEndpointPage(benchmark::State& state) {
  decodePages<sophos::resultGetEndpoints>(state, samplePage(), "json_bytes_per_endpoint");
}
BENCHMARK(BM_DecodeEndpointPage);

// One alert as the API writes it, pretty-printed like its answers, with every field.
std::string alertJson(unsigned i) {
  const char* severities[] = {"high", "medium", "low"};
  const char* kinds[][3] = {{"malware", "endpoint", "Event::Endpoint::Threat::CleanupFailed"},
                            {"policy", "endpoint", "Event::Endpoint::NonCompliant"},
                            {"runtimeDetections", "server", "Event::Endpoint::Threat::HmpaExploitDetected"},
                            {"updating", "server", "Event::Endpoint::UpdateFailure"},
                            {"connectivity", "firewall", "Event::Firewall::FirewallGatewayDown"}};
  const auto& kind = kinds[i % 5];
  std::string s;
  s += "    {\n";
  s += "      \"id\": \"" + uuid(i + 300000) + "\",\n";
  s += "      \"allowedActions\": [ \"acknowledge\" ],\n";
  s += std::string("      \"category\": \"") + kind[0] + "\",\n";
  s += "      \"description\": \"Manual cleanup required: 'Troj/Agent-" + hex(i, 4) +
       "' at 'C:\\\\Users\\\\jdupont\\\\Downloads\\\\invoice-" + std::to_string(i) + ".exe'\",\n";
  s += "      \"groupKey\": \"MSwxLDE2MjQ2NzY4MDAsIkV2ZW50OjpFbmRwb2ludDo6VGhyZWF0IiwiIiwi" + hex(i, 6) +
       "\",\n";
  s += "      \"managedAgent\": { \"id\": \"" + uuid(i) + "\", \"type\": \"computer\", \"name\": \"LAPTOP-" +
       hex(i, 6) + "\" },\n";
  s += "      \"person\": { \"id\": \"" + uuid(i + 100000) + "\", \"name\": \"MARTIN\\\\jdupont" +
       std::to_string(i) + "\" },\n";
  s += std::string("      \"product\": \"") + kind[1] + "\",\n";
  s += "      \"raisedAt\": \"2024-06-01T07:" + std::to_string(10 + i % 50) + ":42.987Z\",\n";
  s += std::string("      \"severity\": \"") + severities[i % 3] + "\",\n";
  s += "      \"tenant\": { \"id\": \"" + uuid(7) + "\", \"name\": \"Boulangerie Martin SARL\" },\n";
  s += std::string("      \"type\": \"") + kind[2] + "\"\n";
  s += "    }";
  return s;
}

// As a listing decodes each alert page: into a pool of its own, dropped with the page.
void BM_DecodeAlertPage(benchmark::State& state) {
  static const std::string body = listPage(alertJson, 100);
  decodePages<sophos::resultGetAlerts>(state, body, "json_bytes_per_alert");
}
BENCHMARK(BM_DecodeAlertPage);

// Heap in use (glibc's count of allocated bytes, malloc's own overhead included).
size_t heapInUse() { return mallinfo2().uordblks; }

// Memory per stored Endpoint: 20 pages of different endpoints decoded as one listing does
// (one pool for all its pages) and kept as the inventory keeps them (the list shrunk to fit,
// the pool sealed), measured as heap growth: sizeof(Endpoint) in the list's buffer, the
// pool's blocks and malloc's own overhead.
void BM_MemoryPerStoredEndpoint(benchmark::State& state) {
  constexpr unsigned kPages = 20;
  std::vector<std::string> bodies;
  for (unsigned p = 0; p < kPages; ++p) bodies.push_back(endpointPage(100, p * 100));
  double perEndpoint = 0;
  double poolPerEndpoint = 0;
  const sophos::Decoder decoder;
  for (auto _ : state) {
    {
      sophos::resultGetEndpoints warmUp;  // the parser's buffers are not part of a list
      if (!decoder.Decode(bodies[0], warmUp).empty()) state.SkipWithError("decoding failed");
    }
    const size_t before = heapInUse();
    std::vector<sophos::Endpoint> stored;
    std::shared_ptr<sophos::TextPool> pool;
    for (const std::string& body : bodies) {
      sophos::resultGetEndpoints page;
      page.Pool = pool;
      if (!decoder.Decode(body, page).empty()) {
        state.SkipWithError("decoding failed");
        return;
      }
      pool = std::move(page.Pool);
      for (sophos::Endpoint& e : page.Items) stored.push_back(std::move(e));
    }
    stored.shrink_to_fit();
    pool->seal();
    const auto count = static_cast<double>(stored.size());
    perEndpoint = static_cast<double>(heapInUse() - before) / count;
    poolPerEndpoint = static_cast<double>(pool->reserved()) / count;
    benchmark::DoNotOptimize(stored);
  }
  state.counters["bytes_per_endpoint"] = perEndpoint;
  state.counters["pool_bytes_per_endpoint"] = poolPerEndpoint;
  state.counters["sizeof_endpoint"] = sizeof(sophos::Endpoint);
}
BENCHMARK(BM_MemoryPerStoredEndpoint)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
