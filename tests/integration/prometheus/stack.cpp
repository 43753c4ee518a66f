#include "stack.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "query.hpp"
#include "support/raw_http.hpp"

namespace promtest {
namespace {

using namespace std::chrono_literals;

// X_OK asks whether this process may execute the file, so a file that exists without that
// permission counts as not installed.
std::string installed(const char* path) { return access(path, X_OK) == 0 ? path : ""; }

}  // namespace

std::string prometheusProgram() { return installed(PROMETHEUS_PROGRAM); }
std::string promtoolProgram() { return installed(PROMTOOL_PROGRAM); }

Stack::Stack(const std::string& scenario, const std::vector<std::string>& prometheusFlags,
             const Protection& protection, const RuleEdits& ruleEdits,
             const exportertest::Environment& exporterSettings) {
  api_ = std::make_unique<fakeapi::FakeApi>(scenario);
  if (!api_->ready()) {
    error_ = "stand-in: " + api_->startError();
    return;
  }
  exporterPort_ = testsupport::freeTcpPort();
  exportertest::Environment environment = exportertest::standInEnvironment(*api_);
  environment["SOPHOS_ID"] = "prom-client";
  environment["SOPHOS_SECRET"] = "prom-secret";
  environment["APP_PORT"] = std::to_string(exporterPort_);
  environment["LOG_LEVEL"] = "debug";  // for the failure messages
  // Applied after the defaults, so a test can replace them. WEB_CONFIG_FILE is set later and wins
  // when there is a protection. exporterPort_ does not follow a changed APP_PORT.
  for (const auto& [name, value] : exporterSettings) environment[name] = value;
  if (!protection.webConfig.empty()) {
    environment["WEB_CONFIG_FILE"] = directory_.path() + "/web.yml";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the exporter starts.
    std::ofstream(environment["WEB_CONFIG_FILE"]) << protection.webConfig;
  }
  exporter_ = exportertest::startQuickExporter(environment);
  if (!exporter_->process || !exporter_->process->waitForStdoutLine("Started successfully")) {
    error_ = "the exporter did not start";
    return;
  }
  // relay_ stays null on this path, so relay() must not be called for a protected stack.
  if (!protection.webConfig.empty()) {
    startPrometheus(prometheusFlags, protection.scrapeJob, exporterPort_, ruleEdits);
    return;
  }
  relay_ = std::make_unique<Relay>(exporterPort_);
  if (!relay_->listening()) {
    error_ = "the relay cannot listen";
    return;
  }
  startPrometheus(prometheusFlags, protection.scrapeJob, relay_->port(), ruleEdits);
}

bool Stack::startPrometheus(const std::vector<std::string>& flags, const std::string& scrapeJob,
                            int targetPort, const RuleEdits& ruleEdits) {
  std::string rules = std::string(ESTATE_DEPLOY_DIR) + "/estate-exporter-alerts.yml";
  if (!ruleEdits.empty()) {
    std::ostringstream text;
    text << std::ifstream(rules).rdbuf();
    std::string edited = text.str();
    // Edits run in order, each on the result of the one before, and replace the first occurrence
    // only. A text that is not found is an error; otherwise the test would run against unchanged
    // rules.
    for (const auto& [from, to] : ruleEdits) {
      const std::size_t at = edited.find(from);
      if (at == std::string::npos) {
        error_ = "the alerting rules do not hold \"" + from + "\"";
        return false;
      }
      edited.replace(at, from.size(), to);
    }
    rules = directory_.path() + "/alerts.yml";
    std::ofstream(rules) << edited;
  }
  const std::string config = directory_.path() + "/prometheus.yml";
  // scrapeJob is pasted in as it is between job_name and static_configs, so its lines need their
  // own four-space indent and a line feed at the end.
  std::ofstream(config) << "global:\n"
                           "  scrape_interval: 1s\n"
                           "  scrape_timeout: 1s\n"
                           "  evaluation_interval: 1s\n"
                           "rule_files:\n"
                           "  - "
                        << rules
                        << "\n"
                           "scrape_configs:\n"
                           "  - job_name: "
                        << kJob << "\n"
                        << scrapeJob
                        << "    static_configs:\n"
                           "      - targets: [\"127.0.0.1:"
                        << targetPort << "\"]\n";
  prometheusPort_ = testsupport::freeTcpPort();
  testsupport::ProcessOptions options;
  options.program = prometheusProgram();
  options.arguments = {"--config.file=" + config, "--storage.tsdb.path=" + directory_.path() + "/data",
                       "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort_)};
  options.arguments.insert(options.arguments.end(), flags.begin(), flags.end());
  options.environment = testsupport::inheritedEnvironment({"PATH", "HOME", "TZ"});
  options.workingDirectory = directory_.path();
  prometheus_ = testsupport::Process::start(options, error_);
  if (!prometheus_) return false;
  // Polls for up to 30 s. A server that has already exited, for example over a bad flag, ends the
  // wait early.
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    std::string ignored;
    if (httpGet(prometheusPort_, "/-/ready", ignored)) return true;
    if (prometheus_->waitForExit(0ms)) break;
  }
  error_ = "Prometheus did not become ready";
  return false;
}

// Usable after a failed start too: parts that never came up are left out.
std::string Stack::logs() const {
  std::string text;
  if (prometheus_) text += "--- Prometheus:\n" + prometheus_->stderrText() + prometheus_->stdoutText();
  if (exporter_ && exporter_->process) text += "--- exporter:\n" + exporter_->process->stdoutText();
  return text;
}

}  // namespace promtest
