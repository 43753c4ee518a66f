// The status path's answers: headers that forbid scripts, loads, caching and sniffing; the
// JSON form; 400 for a query it cannot use, without taking a snapshot.
#include "status/handler.hpp"

#include <gtest/gtest.h>

#include "status_builders.hpp"
#include "support/fake_response_writer.hpp"

namespace status {
namespace {

using namespace statustest;

struct Answer {
  httptest::FakeResponseWriter writer;
  int snapshots = 0;
};

void ask(Answer& answer, const std::string& method, const std::string& query) {
  http::Handler handler = statusHandler([&answer] {
    ++answer.snapshots;
    return snapshotOf({okTenant("t-1", "Acme")});
  });
  http::Request request;
  request.method = method;
  request.target = "/status" + (query.empty() ? "" : "?" + query);
  request.path = "/status";
  request.rawQuery = query;
  request.hasQuery = !query.empty();
  handler(request, answer.writer);
}

TEST(StatusHandler, PageHeadersForbidScriptsLoadsCachingAndSniffing) {
  for (const char* method : {"GET", "HEAD", "POST"}) {
    Answer answer;
    ask(answer, method, "");
    EXPECT_EQ(answer.writer.status, 200) << method;
    EXPECT_EQ(answer.writer.header("Content-Type"), "text/html; charset=utf-8");
    const std::string csp = answer.writer.header("Content-Security-Policy").value_or("");
    EXPECT_EQ(csp.rfind("default-src 'none';", 0), 0u) << csp;
    EXPECT_NE(csp.find("style-src 'unsafe-inline'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("form-action 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("script-src"), std::string::npos) << "scripts fall under default-src 'none'";
    EXPECT_EQ(answer.writer.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.writer.header("Cache-Control"), "no-store");
    EXPECT_EQ(answer.writer.header("Referrer-Policy"), "no-referrer");
    EXPECT_NE(answer.writer.body.find("<table>"), std::string::npos);
    EXPECT_EQ(answer.snapshots, 1);
  }
}

TEST(StatusHandler, JsonForm) {
  Answer answer;
  ask(answer, "GET", "format=json&q=acme");
  EXPECT_EQ(answer.writer.status, 200);
  EXPECT_EQ(answer.writer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.writer.header("Cache-Control"), "no-store");
  EXPECT_EQ(answer.writer.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(answer.writer.body.rfind("{\"exporter\":{", 0), 0u) << answer.writer.body;
  EXPECT_NE(answer.writer.body.find("\"id\":\"t-1\""), std::string::npos);
}

TEST(StatusHandler, UnknownStateOrFormatIs400WithOneLine) {
  const struct {
    const char* query;
    const char* line;
  } cases[] = {
      {"state=broken", "unknown state: use failing, refused, pending or ok (or any)\n"},
      {"state=<script>alert(1)</script>", "unknown state: use failing, refused, pending or ok (or any)\n"},
      {"format=xml&state=ok", "unknown format: use html or json\n"},
  };
  for (const auto& c : cases) {
    Answer answer;
    ask(answer, "GET", c.query);
    EXPECT_EQ(answer.writer.status, 400) << c.query;
    EXPECT_EQ(answer.writer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.writer.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.writer.body, c.line);
    EXPECT_EQ(answer.snapshots, 0) << "a refused query takes no snapshot";
  }
}

}  // namespace
}  // namespace status
