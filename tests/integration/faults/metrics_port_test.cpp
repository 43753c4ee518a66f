// Bad input on the metrics port of the running exporter: each bad request is answered with
// a 4xx status or the connection is closed, the server goes on serving everyone else, and
// nothing is logged for any of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "connection_seeds.hpp"
#include "http/limits.hpp"
#include "stand_in_exporter.hpp"
#include "support/raw_http.hpp"

namespace faulttest {

using namespace exportertest;
namespace {

using testing::HasSubstr;
using testsupport::RawConnection;

constexpr int kPortTenants = 10;
constexpr int kFirewallsPerTenant = 1000;

// An estate whose page is large (10,000 firewall samples, over a megabyte of text), so that a
// scrape takes many writes.
std::string largeEstate() {
  std::string tenants;
  for (int t = 0; t < kPortTenants; ++t) {
    std::string firewalls;
    for (int f = 0; f < kFirewallsPerTenant; ++f) {
      if (f) firewalls += ",";
      firewalls += R"({"id": "fw-)" + std::to_string(t) + "-" + std::to_string(f) +
                   R"(", "name": "firewall number )" + std::to_string(f) + R"(", "serialNumber": "SN)" +
                   std::to_string(t * 100000 + f) + R"(", "firmwareVersion": "SFOS 20.0.0 GA-Build222",)" +
                   R"( "status": {"connected": true}})";
    }
    if (t) tenants += ",";
    tenants += R"({"id": "t-)" + std::to_string(t) + R"(", "name": "Tenant )" + std::to_string(t) +
               R"(", "host": "region1", "firewalls": [)" + firewalls + R"(], "endpoints": []})";
  }
  return scenario(R"("hosts": ["region1"], "firewall_page_size": 1000, "tenants": [)" + tenants + "]");
}

const std::string kLastFirewall = "name=\"firewall number 999\",serial=\"SN900999\"";

class MetricsPortBadInput : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    exporter_ = new StandInExporter;
    if (!exporter_->start(largeEstate(), "info")) return;
    exporter_->waitForPage({kLastFirewall}, 60s);
  }
  static void TearDownTestSuite() {
    delete exporter_;
    exporter_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(exporter_->error().empty()) << exporter_->error();
    ASSERT_THAT(exporter_->scrape(), HasSubstr(kLastFirewall)) << "the estate never reached the page";
  }

  // After each test: a normal scrape gets the whole page, the process lives, and the output
  // holds the two start-up lines and nothing else.
  void TearDown() override {
    // No scrape is left hanging by the clients that went away: soon this one is the only one.
    const std::string inFlight = "\nestate_exporter_scrapes_in_flight 1\n";
    const std::string page = exporter_->waitForPage({kLastFirewall, inFlight}, 10s);
    EXPECT_THAT(page, HasSubstr(kLastFirewall));
    EXPECT_THAT(page, HasSubstr(inFlight));
    EXPECT_FALSE(exporter_->process().waitForExit(10ms));
    std::vector<std::string> lines = exportertest::linesOf(exporter_->process().stdoutText());
    ASSERT_EQ(lines.size(), 2u) << exporter_->process().stdoutText();
    EXPECT_TRUE(exportertest::logText(lines[0], "[INFO]"));
    EXPECT_THAT(exportertest::logText(lines[1], "[INFO]"),
                testing::Optional(testing::StartsWith("Started successfully and listen on port ")));
    EXPECT_EQ(exporter_->process().stderrText(), "");
  }

  static std::unique_ptr<RawConnection> connect() { return RawConnection::open(exporter_->port(), 5s); }

  struct BadRequest {
    std::string name;
    std::string bytes;
    int status;  // the answer expected
    std::string location = "";
  };

  // Sends the request on a connection of its own and checks its answer: a refusal closes
  // the connection.
  static void sendAlone(const BadRequest& c) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    connection->send(c.bytes);
    auto response = connection->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status >= 400) {
      EXPECT_EQ(response->header("Connection"), "close");
      EXPECT_TRUE(connection->waitForClose());
    }
  }

  static StandInExporter* exporter_;
};

StandInExporter* MetricsPortBadInput::exporter_ = nullptr;

std::string manyHeaders(size_t count) {
  std::string headers;
  for (size_t i = 0; i < count; ++i) headers += "X-Filler-" + std::to_string(i) + ": v\r\n";
  return headers;
}

TEST_F(MetricsPortBadInput, BadRequestsAreAnsweredAndTheConnectionClosed) {
  // Just over the 1 MiB limit on the request head, and no further: the server reads and
  // throws away what follows its answer, so the client sees the answer, not a reset.
  const size_t overLimit = (1u << 20) + (16u << 10);
  const BadRequest cases[] = {
      {"method only", "GET\r\n\r\n", 400},
      {"no version", "GET /metrics\r\nHost: x\r\n\r\n", 400},
      {"words after the version", "GET /metrics HTTP/1.1 extra\r\nHost: x\r\n\r\n", 400},
      {"NUL in the method", std::string("G\0T /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 34), 400},
      {"TLS hello on the plain port",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
      {"header without a colon", "GET /metrics HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"negative length", "POST /metrics HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"bad chunk size", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"too many headers", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + manyHeaders(overLimit / 16) + "\r\n",
       431},
      {"huge header", "GET /metrics HTTP/1.1\r\nX-Big: " + std::string(overLimit, 'h') + "\r\n\r\n", 431},
      {"huge path", "GET /" + std::string(overLimit, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"percent without digits", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"percent at the end", "GET /metrics% HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"percent and one digit", "GET /metrics%2 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"percent in the query", "GET /metrics?a=%zz HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.name);
    sendAlone(c);
  }
}

// Every limit of the request parser and of the server, approached from below, met and passed:
// each request is either served or refused with a 4xx status and the connection closed, and
// a normal scrape is answered right after every one of them.
TEST_F(MetricsPortBadInput, HeadsAroundEveryLimitAreServedOrRefusedNeverFatal) {
  constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;
  const size_t head = http::kHeaderLimit, field = http::kFieldLimit;
  const BadRequest cases[] = {
      // One field's value and name, around the longest a field may be and around 64 KiB.
      {"value at the field limit", fuzzseeds::WithField("X-Big", std::string(field, 'a')), 200},
      {"value one past the field limit", fuzzseeds::WithField("X-Big", std::string(field + 1, 'a')), 431},
      {"value of 64 KiB - 1", fuzzseeds::WithField("X-Big", std::string(64 * kKiB - 1, 'a')), 431},
      {"value of 64 KiB", fuzzseeds::WithField("X-Big", std::string(64 * kKiB, 'a')), 431},
      {"value of 64 KiB + 1", fuzzseeds::WithField("X-Big", std::string(64 * kKiB + 1, 'a')), 431},
      {"value of 70,000 bytes", fuzzseeds::WithField("X-Big", std::string(70000, 'a')), 431},
      {"value of 1 MiB", fuzzseeds::WithField("X-Big", std::string(kMiB, 'a')), 431},
      {"name at the field limit", fuzzseeds::WithField(std::string(field, 'n'), "v"), 200},
      {"name one past the field limit", fuzzseeds::WithField(std::string(field + 1, 'n'), "v"), 431},
      {"name of 64 KiB - 1", fuzzseeds::WithField(std::string(64 * kKiB - 1, 'n'), "v"), 431},
      {"name of 64 KiB", fuzzseeds::WithField(std::string(64 * kKiB, 'n'), "v"), 431},
      {"name of 64 KiB + 1", fuzzseeds::WithField(std::string(64 * kKiB + 1, 'n'), "v"), 431},
      {"name of 1 MiB", fuzzseeds::WithField(std::string(kMiB, 'n'), "v"), 431},
      // The whole head, from the request line to the blank line, around its limit.
      {"head one below its limit", fuzzseeds::HeadOfSize("/debug", head - 1), 200},
      {"head at its limit", fuzzseeds::HeadOfSize("/debug", head), 200},
      {"head one past its limit", fuzzseeds::HeadOfSize("/debug", head + 1), 431},
      {"head of 2 MiB", fuzzseeds::HeadOfSize("/debug", 2 * kMiB), 431},
      // Many small fields, read by the metrics page's own header look-ups.
      {"10,000 small fields", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + manyHeaders(10000) + "\r\n", 200},
      {"100,000 small fields",
       "GET /metrics HTTP/1.1\r\nHost: x\r\n" + fuzzseeds::Repeated("X: v\r\n", 100000) + "\r\n", 200},
      // A request line, method, target or version of 1 MiB.
      {"target of 1 MiB", "GET /" + std::string(kMiB, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"method of 1 MiB", std::string(kMiB, 'M') + " /debug HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"version of 1 MiB", "GET /debug HTTP/" + std::string(kMiB, '1') + "\r\nHost: x\r\n\r\n", 400},
      // Framing that servers are known to read differently. A folded line is joined with a
      // blank, as HTTP/1.1 allows.
      {"obsolete line folding", "GET /debug HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n b\r\n\r\n", 200},
      {"NUL in a value", std::string("GET /debug HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 38), 400},
      {"bare CR in a value", "GET /debug HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n", 400},
      {"bare CR ending a field", "GET /debug HTTP/1.1\r\nHost: x\rX: a\r\n\r\n", 400},
      {"two lengths that disagree",
       "POST /debug HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"chunked with a length",
       "POST /debug HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
       "0\r\n\r\n",
       400},
      {"chunk head without end",
       "POST /debug HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(3 * kMiB, 'e'),
       431},
      {"trailer field too long",
       "POST /debug HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
           std::string(field + 1, 't') + "\r\n\r\n",
       431},
  };
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.name);
    sendAlone(c);
    ASSERT_THAT(exporter_->scrape(), HasSubstr(kLastFirewall));
  }
}

TEST_F(MetricsPortBadInput, OddButWellFormedRequestsGetTheirAnswers) {
  const BadRequest cases[] = {
      {"many headers within the limit", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + manyHeaders(5000) + "\r\n",
       200},
      {"long path", "GET /" + std::string(64 << 10, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"encoded NUL", "GET /%00 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"encoded slash", "GET /metrics%2F HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"encoded dot segments", "GET /%2e%2e/metrics HTTP/1.1\r\nHost: x\r\n\r\n", 301, "/metrics"},
      {"dot segments beyond the root", "GET /../../../metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 301,
       "/metrics?x=1"},
      {"bytes above 127", "GET /m\xc3\xa9trics HTTP/1.1\r\nHost: x\r\n\r\n", 404},
  };
  auto connection = connect();
  ASSERT_TRUE(connection);
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(connection->send(c.bytes));
    auto response = connection->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(response->body, "404 page not found\n");
    }
    if (c.status == 200) {
      EXPECT_THAT(response->body, HasSubstr(kLastFirewall));
    }
    if (!c.location.empty()) {
      EXPECT_EQ(response->header("Location"), c.location);
    }
  }
}

TEST_F(MetricsPortBadInput, PipelinedRequestsAreAnsweredInOrderUpToABadOne) {
  auto connection = connect();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(
      connection->send("GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n"
                       "GET /debug HTTP/1.1\r\nHost: a\r\n\r\n"
                       "HEAD /metrics HTTP/1.1\r\nHost: a\r\n\r\n"
                       "GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n"
                       "BROKEN\r\n\r\n"
                       "GET /debug HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto page = connection->readResponse();
  auto debug = connection->readResponse();
  auto head = connection->readResponse(true);
  auto missing = connection->readResponse();
  auto broken = connection->readResponse();
  ASSERT_TRUE(page && debug && head && missing && broken);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr(kLastFirewall));
  EXPECT_EQ(debug->status, 200);
  EXPECT_EQ(debug->body, "");
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(broken->status, 400);
  // The request after the bad one is never answered.
  EXPECT_TRUE(connection->waitForClose());
  EXPECT_EQ(connection->pending(), "");
}

TEST_F(MetricsPortBadInput, ClientsLeavingMidPageOrMidRequestHarmNoOne) {
  for (int i = 0; i < 20; ++i) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    int small = 4096;
    setsockopt(connection->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(connection->send("GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Read a little of the page, then leave: half with a reset, half with an orderly close.
    char scratch[2048];
    ASSERT_GT(::recv(connection->fd(), scratch, sizeof scratch, 0), 0);
    if (i % 2 == 0) {
      linger reset{1, 0};
      setsockopt(connection->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    connection->close();
  }
  // Requests that stop half-way: the server waits for the rest, and the client leaves.
  for (const std::string partial : {"GET /metr", "GET /metrics HTTP/1.1\r\nHost: a\r\n",
                                    "POST /metrics HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"}) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->send(partial));
    std::this_thread::sleep_for(50ms);
    connection->close();
  }
  // A scrape started while another client stalls half-way through its request.
  auto stalled = connect();
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->send("GET /metrics HTTP/1.1\r\nHost"));
  EXPECT_THAT(exporter_->scrape(), HasSubstr(kLastFirewall));
  // The scrapes that lost their client were counted under the status they had sent.
  const std::string page = exporter_->scrape();
  const std::string counted = "\nestate_exporter_scrapes_total{code=\"200\"} ";
  size_t at = page.find(counted);
  ASSERT_NE(at, std::string::npos) << page.substr(0, 4000);
  EXPECT_GE(std::stol(page.substr(at + counted.size())), 21);
}

}  // namespace
}  // namespace faulttest
