// The status path's answers: headers that forbid scripts, loads, caching and sniffing; the
// JSON form; 400 for a query it cannot use, without taking a snapshot.
#include "status/handler.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "status_builders.hpp"
#include "support/fake_response_writer.hpp"

namespace status {
namespace {

using namespace statustest;

// Calls the handler made by statusHandler() directly, with a hand-filled request and a fake writer
// that keeps status, headers and body for the checks. ask() passes a callback that counts in
// Answer how often a snapshot is taken, which tells an answered query from one refused beforehand.
// The last test makes its own handler with a limit of two and a callback that blocks, so that two
// answers are still in progress when a third request comes.
struct Answer {
  httptest::FakeResponseWriter writer;
  int snapshots = 0;
};

void ask(Answer& answer, const std::string& method, const std::string& query) {
  // A new handler for each call, so no count of running answers carries over from one request to
  // the next.
  http::Handler handler = statusHandler([&answer] {
    ++answer.snapshots;
    return snapshotOf({okTenant("t-1", "Acme")});
  });
  http::Request request;
  request.method = method;
  // The target repeats what path and rawQuery hold separately, so the three have to agree. An
  // empty query adds no "?" and leaves hasQuery false.
  request.target = "/status" + (query.empty() ? "" : "?" + query);
  request.path = "/status";
  request.rawQuery = query;
  request.hasQuery = !query.empty();
  handler(request, answer.writer);
}

TEST(StatusHandler, PageHeadersForbidScriptsLoadsCachingAndSniffing) {
  // The three methods get the same answer, body included: for HEAD too the handler writes the page
  // to the writer.
  for (const char* method : {"GET", "HEAD", "POST"}) {
    Answer answer;
    ask(answer, method, "");
    EXPECT_EQ(answer.writer.status, 200) << method;
    EXPECT_EQ(answer.writer.header("Content-Type"), "text/html; charset=utf-8");
    // A missing header becomes an empty policy, which then fails the checks below instead of
    // reading an empty optional.
    const std::string csp = answer.writer.header("Content-Security-Policy").value_or("");
    // rfind with position 0 can match only at the start, so this tests a prefix.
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
  // The filter differs from the name "Acme" in letter case only, so the tenant has to remain in
  // the answer.
  ask(answer, "GET", "format=json&q=acme");
  EXPECT_EQ(answer.writer.status, 200);
  EXPECT_EQ(answer.writer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.writer.header("Cache-Control"), "no-store");
  EXPECT_EQ(answer.writer.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(answer.writer.body.rfind("{\"exporter\":{", 0), 0u) << answer.writer.body;
  EXPECT_NE(answer.writer.body.find("\"id\":\"t-1\""), std::string::npos);
}

TEST(StatusHandler, UnknownStateOrFormatIs400WithOneLine) {
  // The whole body is compared, so the refused value must not be echoed: the markup in the second
  // query gets the same fixed line as "broken".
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

// Each answer is made for its request alone: beyond the answers allowed at once, 503 at once,
// without a snapshot; a turn is free again once its answer is sent.
TEST(StatusHandler, AnswersBeyondThoseInFlightAreToldToComeBack) {
  // Guards taking and release; the condition variable announces changes to both.
  std::mutex lock;
  std::condition_variable changed;
  int taking = 0;
  bool release = false;
  http::Handler handler = statusHandler(
      [&] {
        std::unique_lock guard(lock);
        ++taking;
        // Wakes the test thread, which waits for the count. A callback already waiting may wake
        // too, finds release still false and sleeps again. The wait gives up the lock, so the
        // second callback can get in.
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        return snapshotOf({okTenant("t-1", "Acme")});
      },
      2);
  http::Request request;
  request.method = "GET";
  request.path = request.target = "/status";
  httptest::FakeResponseWriter first, second, third, fourth;
  std::thread a([&] { handler(request, first); });
  std::thread b([&] { handler(request, second); });
  {
    std::unique_lock guard(lock);
    // Both turns must be taken before the third request. Without this wait the third could get a
    // turn and block this thread in the callback, and release would never be set.
    changed.wait(guard, [&] { return taking == 2; });
  }
  handler(request, third);
  EXPECT_EQ(third.status, 503);
  EXPECT_EQ(third.header("Retry-After"), "1");
  EXPECT_EQ(third.body, "the status page is busy: try again in a second\n");
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  // After both joins the two turns are free. release is still true, so this callback returns
  // without waiting.
  handler(request, fourth);
  EXPECT_EQ(fourth.status, 200);
  // Two held answers and the last one: the request told to come back never reached the callback.
  EXPECT_EQ(taking, 3);
}

}  // namespace
}  // namespace status
