#include "secure_test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "http/handlers.hpp"
#include "http/router.hpp"
#include "http/web_config.hpp"
#include "log/log.hpp"
#include "log/testing.hpp"

namespace securetest {

const std::string& tlsFiles() {
  static const std::string directory = [] {
    std::string error;
    std::string made = testsupport::tlsFilesDirectory(error);
    if (made.empty()) ADD_FAILURE() << error;
    return made;
  }();
  return directory;
}

std::string tlsFile(const char* name) { return tlsFiles() + "/" + name; }

std::string tlsSection(const std::string& extra) {
  return "tls_server_config:\n  cert_file: " + tlsFile("server.pem") +
         "\n  key_file: " + tlsFile("server.key") + "\n" + extra;
}

std::string aliceSection() {
  static const std::string hash = testsupport::bcryptHash("correct horse", 5);
  EXPECT_NE(hash, "") << "htpasswd (apache2-utils) is needed";
  return "basic_auth_users:\n  alice: '" + hash + "'\n";
}

LogCapture::LogCapture() {
  fd_ = open((directory_.path() + "/log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  logging::SetOutputForTesting(fd_, false);
}

LogCapture::~LogCapture() {
  logging::SetOutputForTesting(STDOUT_FILENO, false);
  close(fd_);
}

std::string LogCapture::text() const { return testsupport::readWholeFile(directory_.path() + "/log"); }

void SecureServerTest::start(const std::string& yaml, std::chrono::milliseconds checkInterval,
                             const http::ServerLimits& limits) {
  configPath_ = directory_.path() + "/web.yml";
  testsupport::writeFileAtomically(configPath_, yaml);
  http::WebConfig::Loaded loaded = http::WebConfig::load(configPath_, checkInterval);
  ASSERT_NE(loaded.config, nullptr) << loaded.error;
  webConfig_ = loaded.config;
  // Connection threads may outlive the test by a moment; they keep the state alive.
  auto router = std::make_shared<http::Router>();
  router->add("/metrics", [state = state_](const http::Request&, http::ResponseWriter& writer) {
    ++state->pages;
    writer.write("page");
  });
  router->add("/", http::indexRedirectHandler("/metrics"));
  router->add("/debug", http::debugHandler);
  server_ = std::make_unique<http::Server>(
      [router](const http::Request& request, http::ResponseWriter& writer) {
        router->serve(request, writer);
      },
      loaded.config, limits);
  ASSERT_EQ(server_->listen("127.0.0.1:0"), "");
  serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
}

void SecureServerTest::TearDown() {
  if (!server_) return;
  server_->close();
  EXPECT_EQ(serving_.get(), "http: Server closed");
  // The test's clients are gone by now (stalled ones included): every connection ends, and
  // nothing of one is still being let go when the process ends.
  EXPECT_TRUE(server_->waitForConnectionsToEnd(std::chrono::seconds(10)))
      << server_->connections() << " still open";
  server_.reset();
}

testsupport::ProbeResult SecureServerTest::probe(testsupport::ProbeOptions options) const {
  return testsupport::probeTls(server_->port(), options);
}

}  // namespace securetest
