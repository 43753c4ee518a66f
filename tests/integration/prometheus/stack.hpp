// A whole monitoring chain on the loopback interface: the stand-in service, the quick copy of
// the exporter logged in to it, a relay in front of the exporter that keeps every scrape, and
// a real Prometheus server scraping through the relay every second with the project's
// alerting rules loaded. Everything is stopped, and every file removed, on destruction.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exporter.hpp"
#include "fake_api.hpp"
#include "relay.hpp"
#include "support/process.hpp"

namespace promtest {

// The job name of the example configuration in deploy/, which the alerting rules name too.
inline constexpr const char* kJob = "sophos-estate";

// Where the Prometheus server is installed; empty when it is not.
std::string prometheusProgram();
std::string promtoolProgram();

// A protected port: the exporter's web configuration file and what the scrape job needs to
// get through it. With these, Prometheus scrapes the exporter directly, without the relay
// (which cannot read TLS).
struct Protection {
  std::string webConfig;  // the text of WEB_CONFIG_FILE; empty: plain HTTP through the relay
  std::string scrapeJob;  // YAML lines added to the scrape job (scheme, tls_config, basic_auth)
};

// Changes to the text of the alerting rules for a test: each `from` must occur in the file.
using RuleEdits = std::vector<std::pair<std::string, std::string>>;

class Stack {
 public:
  // `prometheusFlags` are added to the server's command line; the server loads the project's
  // alerting rules with `ruleEdits` made to them. `exporterSettings` are added to the
  // exporter's environment.
  Stack(const std::string& scenario, const std::vector<std::string>& prometheusFlags,
        const Protection& protection = {}, const RuleEdits& ruleEdits = {},
        const exportertest::Environment& exporterSettings = {});

  // Empty when everything started; otherwise what failed.
  const std::string& error() const { return error_; }
  int prometheusPort() const { return prometheusPort_; }
  int exporterPort() const { return exporterPort_; }
  // Only on a plain port: a protected one is scraped without the relay.
  const Relay& relay() const { return *relay_; }
  // What the Prometheus server and the exporter logged so far, for failure messages.
  std::string logs() const;
  const std::string& directory() const { return directory_.path(); }

 private:
  bool startPrometheus(const std::vector<std::string>& flags, const std::string& scrapeJob, int targetPort,
                       const RuleEdits& ruleEdits);

  std::string error_;
  int exporterPort_ = 0;
  int prometheusPort_ = 0;
  std::unique_ptr<fakeapi::FakeApi> api_;
  std::unique_ptr<exportertest::Run> exporter_;
  std::unique_ptr<Relay> relay_;
  testsupport::TemporaryDirectory directory_;
  std::unique_ptr<testsupport::Process> prometheus_;
};

}  // namespace promtest
