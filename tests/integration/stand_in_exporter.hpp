// The quick exporter running against a stand-in service of its own: what the end-to-end,
// fault, secret and metrics-port suites start in each test.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exporter.hpp"
#include "fake_api.hpp"

namespace exportertest {

using namespace std::chrono_literals;

inline constexpr const char* kClientID = "fault-client";
inline constexpr const char* kClientSecret = "s3cret value&=+/";

// A scenario with the credentials above. `body` is the rest of the JSON object: hosts,
// tenants, faults...
std::string scenario(const std::string& body);

class StandInExporter {
 public:
  // Starts the stand-in, then the quick exporter (LOG_LEVEL as given, and the `extra`
  // variables) and, when `awaitServing`, waits for its start-up line. Returns false, with the
  // reason in `error()`, when either did not come up.
  bool start(const std::string& scenarioJson, const std::string& logLevel = "debug", bool awaitServing = true,
             const Environment& extra = {});

  fakeapi::FakeApi& api() { return *api_; }
  testsupport::Process& process() { return *run_->process; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }

  // The metrics page; empty when the scrape failed.
  std::string scrape();
  // The status and body of a GET of `path`; status 0 when no answer came.
  std::pair<int, std::string> get(const std::string& path);
  // Asks /-/ready until it answers 200; false when it never did within `patience`.
  bool waitUntilReady(std::chrono::seconds patience = 60s);
  // Scrapes until the page holds every text, or gives the last page after the deadline.
  std::string waitForPage(const std::vector<std::string>& texts, std::chrono::seconds patience = 30s);
  // Requests recorded by the stand-in whose tenant header and path prefix are these.
  size_t requestsFor(const std::string& tenantID, const std::string& pathPrefix);
  // Tenant listings recorded so far.
  size_t tenantListings();

 private:
  std::unique_ptr<fakeapi::FakeApi> api_;
  std::unique_ptr<exportertest::Run> run_;
  int port_ = 0;
  std::string error_;
};

// The exporter's log lines with the given tag ("[FTAL]"...), without tag and time.
std::vector<std::string> logTexts(const std::string& output, const std::string& tag);

// A peak or current memory figure of a running process, in bytes ("VmHWM", "VmRSS"); 0 when
// it cannot be read.
size_t processMemory(int pid, const std::string& field);

// A whole line of a page, line feeds around it, as a page lookup finds it.
inline std::string line(const std::string& text) { return "\n" + text + "\n"; }

// The value of a page line that begins with `series` and a space; none when there is none.
inline std::optional<double> valueOf(const std::string& page, const std::string& series) {
  const std::size_t at = page.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(page.c_str() + at + series.size() + 2, nullptr);
}

}  // namespace exportertest
