// What the tests of a protected port share: throw-away certificates made once per test
// program, a server started with a web configuration file, and a capture of log lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "http/server.hpp"
#include "support/process.hpp"
#include "support/tls_client.hpp"

namespace securetest {

using namespace std::chrono_literals;

// The folder of make_tls_files.sh's files, made once for the build.
const std::string& tlsFiles();
// One of them, e.g. tlsFile("server.pem").
std::string tlsFile(const char* name);

// A tls_server_config section with the test server certificate and key, and `extra` lines.
std::string tlsSection(const std::string& extra = "");

// A basic_auth_users section for alice, whose password is "correct horse" (htpasswd, cost 5).
std::string aliceSection();

// Log lines written while it lives, instead of on standard output.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;

 private:
  testsupport::TemporaryDirectory directory_;
  int fd_ = -1;
};

// A server on 127.0.0.1 with the routes of the exporter ("/metrics" answers "page"), started
// with a web configuration file written for the test.
class SecureServerTest : public testing::Test {
 protected:
  void TearDown() override;

  // Writes `yaml` as the web configuration file and serves with it, within `limits`.
  void start(const std::string& yaml, std::chrono::milliseconds checkInterval = 1s,
             const http::ServerLimits& limits = {});
  testsupport::ProbeResult probe(testsupport::ProbeOptions options = {}) const;
  int port() const { return server_->port(); }
  int pages() const { return state_->pages; }
  const std::string& configPath() const { return configPath_; }
  http::WebConfig& webConfig() const { return *webConfig_; }
  const std::string& directory() const { return directory_.path(); }

 private:
  struct State {
    std::atomic<int> pages{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  testsupport::TemporaryDirectory directory_;
  std::string configPath_;
  std::shared_ptr<http::WebConfig> webConfig_;
  std::unique_ptr<http::Server> server_;
  std::future<std::string> serving_;
};

}  // namespace securetest
