// Runs the scraper's own checker over our pages, when it is installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "internal/process_collector.hpp"
#include "internal/self_collector.hpp"
#include "metrics/exposition.hpp"
#include "support/collectors.hpp"
#include "support/fake_response_writer.hpp"

namespace metrics {
namespace {

// Returns the first path that may be executed, or an empty string, which the test takes as a
// reason to skip.
std::string FindPromtool() {
  for (const char* path : {"/usr/bin/promtool", "/usr/local/bin/promtool"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

TEST(Promtool, PageHasNoProblems) {
  std::string promtool = FindPromtool();
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed";

  Registry registry;
  registry.Register(NewProcessCollector());
  registry.Register(NewSelfCollector());
  // The label values hold quotes and a backslash, and in the next collector a line break and a
  // non-ASCII letter, so the checker also sees the page's escaping.
  registry.Register(testsupport::Gauges(
      {"sophos_firewall_up", "Is the firewall up?", {"name", "serial", "version", "tenant"}},
      {{{"Alpha \"main\"", "X123", "19.5", "Acme\\Corp"}, 1}, {{"Beta", "S2", "19.5", "Acme"}, 0}}));
  registry.Register(
      testsupport::Gauges({"sophos_endpoints_status",
                           "Number of endpoints by status, type and tenant",
                           {"tenant", "status", "type"}},
                          {{{"Acme\nInc", "good", "server"}, 3}, {{"Zürich", "bad", "workstation"}, 0}}));
  http::Handler handler = ExpositionHandler(registry);
  httptest::FakeResponseWriter response;
  handler(httptest::scrapeRequest(), response);
  ASSERT_EQ(response.status, 200);

  char path[] = "/tmp/metrics-page-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used for its unique name; the page is written through a stream opened by path.
  close(fd);
  std::ofstream(path) << response.body;
  // Joins stderr to stdout, since popen reads just the latter and complaints must show up in the
  // output.
  std::string command = promtool + " check metrics < " + path + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // Called once the output is read to its end; it waits for the checker, so the file can be
  // removed afterwards.
  int status = pclose(pipe);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << "\npage:\n" << response.body;
  // A remark from the checker fails the test even when its exit status is 0.
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace metrics
