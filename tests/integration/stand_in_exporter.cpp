#include "stand_in_exporter.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "support/raw_http.hpp"

namespace exportertest {

// `body` follows a comma, so it must hold at least one JSON member and no trailing comma: "hosts":
// [] gives {..., "partner_id": "p-1", "hosts": []}. The credentials are pasted in unescaped, so
// they must not contain quotes or backslashes.
std::string scenario(const std::string& body) {
  return std::string(R"({"client_id": ")") + kClientID + R"(", "client_secret": ")" + kClientSecret +
         R"(", "partner_id": "p-1", )" + body + "}";
}

bool StandInExporter::start(const std::string& scenarioJson, const std::string& logLevel, bool awaitServing,
                            const Environment& extra) {
  api_ = std::make_unique<fakeapi::FakeApi>(scenarioJson);
  if (!api_->ready()) {
    error_ = "stand-in: " + api_->startError();
    return false;
  }
  port_ = testsupport::freeTcpPort();
  Environment environment = standInEnvironment(*api_);
  environment["SOPHOS_ID"] = kClientID;
  environment["SOPHOS_SECRET"] = kClientSecret;
  environment["APP_PORT"] = std::to_string(port_);
  environment["LOG_LEVEL"] = logLevel;
  // Applied last, so `extra` can replace any value above; port_ does not follow a changed
  // APP_PORT.
  for (const auto& [name, value] : extra) environment[name] = value;
  run_ = startQuickExporter(environment);
  if (!run_->process) {
    error_ = "the exporter did not start";
    return false;
  }
  // Without awaitServing, true means only that the process was started.
  if (awaitServing && !run_->process->waitForStdoutLine("Started successfully")) {
    error_ = "no start-up line: " + run_->process->stdoutText();
    return false;
  }
  return true;
}

std::string StandInExporter::scrape() {
  auto connection = testsupport::RawConnection::open(port_, 2s);
  if (!connection) return "";
  connection->send("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto response = connection->readResponse();
  if (!response || response->status != 200) return "";
  // The added line feed lets line() and valueOf(), which search for a line feed before the text,
  // find the first line too.
  return "\n" + response->body;
}

std::pair<int, std::string> StandInExporter::get(const std::string& path) {
  auto connection = testsupport::RawConnection::open(port_, 2s);
  if (!connection) return {0, ""};
  connection->send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto response = connection->readResponse();
  if (!response) return {0, ""};
  return {response->status, response->body};
}

bool StandInExporter::waitUntilReady(std::chrono::seconds patience) {
  for (auto deadline = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    if (get("/-/ready").first == 200) return true;
  }
  return false;
}

std::string StandInExporter::waitForPage(const std::vector<std::string>& texts,
                                         std::chrono::seconds patience) {
  std::string page;
  for (auto deadline = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    page = scrape();
    // An empty page never counts, so with no texts this waits for the first successful scrape.
    // After the deadline the page may lack some texts, and callers still have to check it.
    bool all = !page.empty();
    for (const std::string& text : texts) all = all && page.find(text) != std::string::npos;
    if (all) break;
  }
  return page;
}

size_t StandInExporter::requestsFor(const std::string& tenantID, const std::string& pathPrefix) {
  size_t n = 0;
  for (const auto& r : api_->requests()) {
    if (r.header("X-Tenant-ID") == tenantID && r.path.rfind(pathPrefix, 0) == 0) ++n;
  }
  return n;
}

size_t StandInExporter::tenantListings() {
  size_t n = 0;
  // Adds 1 for each request whose path begins so; a listing fetched in several pages counts once
  // per page.
  for (const auto& r : api_->requests("global")) n += r.path.rfind("/partner/v1/tenants", 0) == 0;
  return n;
}

std::vector<std::string> logTexts(const std::string& output, const std::string& tag) {
  std::vector<std::string> texts;
  for (const std::string& line : linesOf(output)) {
    if (auto text = logText(line, tag)) texts.push_back(*text);
  }
  return texts;
}

// The colon keeps a field from matching a longer name. "VmRSS:  1234 kB" gives 1234 * 1024 =
// 1263616. If the process is gone the file does not open, the loop is skipped and the result is 0.
size_t processMemory(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    size_t kib = 0;
    value >> kib;
    return kib * 1024;
  }
  return 0;
}

}  // namespace exportertest
