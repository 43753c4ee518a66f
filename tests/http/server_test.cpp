#include "http/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "internal/connection.hpp"
#include "internal/listener.hpp"
#include "internal/response.hpp"
#include "support/raw_http.hpp"
#include "threads_test_support.hpp"

namespace {

using testsupport::RawConnection;
using testsupport::Response;

using threadstest::Gate;

// Handlers that show what the server does with requests and answers:
//   /echo          the method, the target and the decoded path
//   /big?N         N bytes in pieces of 1000
//   /until-gone    writes until the client has gone, then opens `clientGone`
//   /blocked       waits until `unblock` opens
//   /fail?N        writes N bytes, then fails with an exception
struct TestHandlers {
  Gate clientGone;
  Gate unblock;

  void operator()(const http::Request& request, http::ResponseWriter& writer) {
    if (request.path == "/echo") {
      std::string host(request.header("host").value_or("none"));
      writer.setHeader("Content-Type", "text/plain");
      writer.write(request.method + " " + request.target + " " + request.path + " host=" + host);
    } else if (request.path == "/big") {
      size_t size = std::stoul(request.rawQuery);
      for (size_t sent = 0; sent < size; sent += 1000)
        writer.write(std::string(std::min<size_t>(1000, size - sent), 'b'));
    } else if (request.path == "/until-gone") {
      std::string piece(65536, 'g');
      while (writer.write(piece)) {
      }
      clientGone.open();
    } else if (request.path == "/blocked") {
      unblock.waitOpen();
      writer.write("unblocked");
    } else if (request.path == "/fail") {
      writer.setHeader("Content-Type", "text/plain");
      writer.write(std::string(std::stoul(request.rawQuery), 'f'));
      throw std::runtime_error("handler failed");
    } else {
      writer.writeHeader(404);
    }
  }
};

class ServerTest : public testing::Test {
 protected:
  void SetUp() override { start("127.0.0.1:0"); }
  void TearDown() override { stop(); }

  void start(const std::string& address) {
    // Connection threads may outlive the test by a moment; they keep the handlers alive.
    server_ = std::make_unique<http::Server>(
        [handlers = handlers_](const http::Request& r, http::ResponseWriter& w) { (*handlers)(r, w); });
    ASSERT_EQ(server_->listen(address), "");
    port_ = server_->port();
    ASSERT_GT(port_, 0);
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }
  void stop() {
    if (!server_) return;
    handlers_->unblock.open();
    server_->close();
    EXPECT_EQ(serving_.get(), "http: Server closed");
    // The test's clients are gone by now: every connection ends, and nothing of one is still
    // being let go when the process ends.
    EXPECT_TRUE(server_->waitForConnectionsToEnd(std::chrono::seconds(10)))
        << server_->connections() << " still open";
    server_.reset();
  }

  std::unique_ptr<RawConnection> connect() {
    auto connection = RawConnection::open(port_);
    EXPECT_NE(connection, nullptr);
    return connection;
  }

  std::shared_ptr<TestHandlers> handlers_ = std::make_shared<TestHandlers>();
  std::unique_ptr<http::Server> server_;
  std::future<std::string> serving_;
  int port_ = -1;
};

TEST_F(ServerTest, KeepAliveConnectionAnswersPipelinedRequestsInOrder) {
  auto connection = connect();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->send(
      "GET /echo?a=1 HTTP/1.1\r\nHost: one\r\n\r\n"
      "HEAD /echo HTTP/1.1\r\nHost: two\r\n\r\n"
      "POST /ec%68o HTTP/1.1\r\nHost: three\r\nContent-Length: 11\r\n\r\nhello world"
      "GET /big?9000 HTTP/1.1\r\nHost: four\r\n\r\n"
      "PUT /echo HTTP/1.1\r\nHost: five\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /missing HTTP/1.1\r\nHost: six\r\n\r\n"));
  std::optional<Response> first = connection->readResponse();
  std::optional<Response> second = connection->readResponse(true);
  std::optional<Response> third = connection->readResponse();
  std::optional<Response> fourth = connection->readResponse();
  std::optional<Response> fifth = connection->readResponse();
  std::optional<Response> sixth = connection->readResponse();
  ASSERT_TRUE(first && second && third && fourth && fifth && sixth);
  EXPECT_EQ(first->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(first->body, "GET /echo?a=1 /echo host=one");
  EXPECT_EQ(first->header("Content-Type"), "text/plain");
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->header("Content-Length"), "25");  // "HEAD /echo /echo host=two", not sent
  EXPECT_EQ(second->body, "");
  EXPECT_EQ(third->body, "POST /ec%68o /echo host=three");
  EXPECT_TRUE(fourth->chunked);
  EXPECT_EQ(fourth->body, std::string(9000, 'b'));
  EXPECT_EQ(fifth->body, "PUT /echo /echo host=five");
  EXPECT_EQ(sixth->status, 404);
  EXPECT_EQ(sixth->header("Content-Length"), "0");
  EXPECT_EQ(connection->pending(), "");
  // Still open for more.
  ASSERT_TRUE(connection->send("GET /echo HTTP/1.1\r\nHost: seven\r\n\r\n"));
  auto seventh = connection->readResponse();
  ASSERT_TRUE(seventh);
  EXPECT_EQ(seventh->body, "GET /echo /echo host=seven");
}

TEST_F(ServerTest, Http10ClientsAreServed) {
  {
    auto connection = connect();
    ASSERT_TRUE(connection->send("GET /echo HTTP/1.0\r\n\r\n"));
    auto response = connection->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "GET /echo /echo host=none");
    EXPECT_EQ(response->header("Content-Length"), "25");
    EXPECT_FALSE(response->header("Connection"));
    EXPECT_TRUE(connection->waitForClose());
  }
  {
    auto connection = connect();
    ASSERT_TRUE(connection->send("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto first = connection->readResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header("Connection"), "keep-alive");
    ASSERT_TRUE(connection->send("GET /big?10000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto second = connection->readResponse();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->untilClose);
    EXPECT_FALSE(second->chunked);
    EXPECT_EQ(second->body, std::string(10000, 'b'));
  }
}

TEST_F(ServerTest, ConnectionCloseIsHonoured) {
  auto connection = connect();
  ASSERT_TRUE(connection->send(
      "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto response = connection->readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("Connection"), "close");
  EXPECT_TRUE(connection->waitForClose());
  EXPECT_EQ(connection->pending(), "");  // the second request was not answered
}

TEST_F(ServerTest, BadRequestsAreRefusedAndTheConnectionClosed) {
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /a%2 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET relative HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(http::kHeaderLimit, 'h') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    connection->send(c.request);
    auto response = connection->readResponse();
    ASSERT_TRUE(response) << c.request.substr(0, 40);
    EXPECT_EQ(response->status, c.status) << c.request.substr(0, 40);
    EXPECT_EQ(response->header("Connection"), "close");
    EXPECT_TRUE(connection->waitForClose()) << c.request.substr(0, 40);
  }
  // The server keeps serving.
  auto connection = connect();
  connection->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  auto response = connection->readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(ServerTest, Http11RequestsNeedExactlyOneHost) {
  struct Case {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"1.1 without Host", "GET /echo HTTP/1.1\r\n\r\n", 400},
      {"1.1 with two Host fields", "GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"1.1 with two Host fields of one value", "GET /echo HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", 400},
      {"1.1 with one Host", "GET /echo HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"1.1 with an empty Host", "GET /echo HTTP/1.1\r\nHost:\r\n\r\n", 200},
      {"1.0 without Host", "GET /echo HTTP/1.0\r\n\r\n", 200},
      {"1.0 with two Host fields", "GET /echo HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = connect();
    ASSERT_TRUE(connection);
    connection->send(c.request);
    auto response = connection->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(response->header("Connection"), "close");
      EXPECT_TRUE(connection->waitForClose());
    }
  }
}

TEST_F(ServerTest, AFailingHandlerEndsItsOwnConnectionOnly) {
  auto before = connect();
  // Nothing of the answer has gone out: the client gets a 500 and the connection closes.
  auto early = connect();
  early->send("GET /fail?10 HTTP/1.1\r\nHost: x\r\n\r\nGET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  auto refused = early->readResponse();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_TRUE(early->waitForClose());

  // Part of the answer went out: it is cut short by the close, never completed as if whole.
  auto late = connect();
  late->send("GET /fail?100000 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(late->readResponse());
  EXPECT_TRUE(late->waitForClose());

  // The server and a connection opened before the failures carry on.
  auto next = connect();
  for (auto* connection : {before.get(), next.get()}) {
    connection->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    auto response = connection->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
}

TEST_F(ServerTest, OptionsAsteriskGetsAnEmptyAnswer) {
  auto connection = connect();
  connection->send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  auto response = connection->readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("Content-Length"), "0");
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
  auto connection = connect();
  connection->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto interim = connection->readResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->statusLine, "HTTP/1.1 100 Continue");
  connection->send("12345");
  auto response = connection->readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "POST /echo /echo host=x");
}

TEST_F(ServerTest, AStalledClientDoesNotHoldUpOthers) {
  auto halfRequest = connect();
  halfRequest->send("GET /echo HTTP/1.1\r\nHost: sl");
  auto blocked = connect();
  blocked->send("GET /blocked HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 3; ++i) {
    auto other = connect();
    other->send("GET /echo HTTP/1.1\r\nHost: quick\r\n\r\n");
    auto response = other->readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "GET /echo /echo host=quick");
  }
  handlers_->unblock.open();
  auto unblocked = blocked->readResponse();
  ASSERT_TRUE(unblocked);
  EXPECT_EQ(unblocked->body, "unblocked");
  halfRequest->send("ow\r\n\r\n");
  auto late = halfRequest->readResponse();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "GET /echo /echo host=slow");
}

TEST_F(ServerTest, WritesReportAClientThatHasGone) {
  auto connection = connect();
  connection->send("GET /until-gone HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string bytes;
  char buffer[4096];
  ASSERT_GT(recv(connection->fd(), buffer, sizeof buffer, 0), 0);
  connection->close();
  EXPECT_TRUE(handlers_->clientGone.waitOpen());
  // And the server lives on.
  auto next = connect();
  next->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(next->readResponse());
}

TEST_F(ServerTest, EveryLocalAddressIsServedOnBothFamilies) {
  stop();
  start(":0");
  auto v4 = RawConnection::openTo("127.0.0.1", port_);
  ASSERT_TRUE(v4);
  v4->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(v4->readResponse());
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  bool haveIPv6 = probe >= 0;
  if (probe >= 0) close(probe);
  if (!haveIPv6) GTEST_SKIP() << "no IPv6 on this machine";
  auto v6 = RawConnection::openTo("::1", port_, std::chrono::milliseconds(500));
  if (!v6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  v6->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(v6->readResponse());
}

TEST(ServerListen, BadAddressesFailWithAClearText) {
  struct Case {
    std::string address;
    std::string expected;
  } cases[] = {
      {":127.0.0.1:9100", "listen tcp: address :127.0.0.1:9100: too many colons in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"", "listen tcp: address : missing port in address"},
      {"[::1", "listen tcp: address [::1: missing ']' in address"},
      {"[::1]9", "listen tcp: address [::1]9: missing port in address"},
      {":99999", "listen tcp :99999: invalid port 99999"},
      {":65536", "listen tcp :65536: invalid port 65536"},
      {":no-such-service-here", "listen tcp :no-such-service-here: unknown port no-such-service-here"},
      {": 8080", "listen tcp : 8080: unknown port  8080"},
      {":-1", "listen tcp :-1: unknown port -1"},
  };
  for (const Case& c : cases) {
    http::Server server([](const http::Request&, http::ResponseWriter&) {});
    EXPECT_EQ(server.listen(c.address), c.expected);
    EXPECT_EQ(server.port(), -1);
  }
}

TEST(ServerListen, PortInUseFails) {
  http::Server first([](const http::Request&, http::ResponseWriter&) {});
  ASSERT_EQ(first.listen(":0"), "");
  std::string address = std::string(":").append(std::to_string(first.port()));
  http::Server second([](const http::Request&, http::ResponseWriter&) {});
  EXPECT_EQ(second.listen(address), "listen tcp " + address + ": bind: Address already in use");
}

TEST(ServerListen, ServiceNamesAndNumbersGiveThePort) {
  http::Server numeric([](const http::Request&, http::ResponseWriter&) {});
  int port = testsupport::freeTcpPort();
  ASSERT_EQ(numeric.listen("127.0.0.1:" + std::to_string(port)), "");
  EXPECT_EQ(numeric.port(), port);
  http::Server padded([](const http::Request&, http::ResponseWriter&) {});
  int other = testsupport::freeTcpPort();
  ASSERT_EQ(padded.listen("127.0.0.1:00" + std::to_string(other)), "");
  EXPECT_EQ(padded.port(), other);
}

TEST(ServerListen, HostAndPortJoinIntoAnAddressThatSplitsBack) {
  struct Case {
    const char* host;
    const char* address;
  } cases[] = {
      {"", ":9100"},
      {"127.0.0.1", "127.0.0.1:9100"},
      {"::1", "[::1]:9100"},
      {"[::1]", "[::1]:9100"},
      {"fe80::1%eth0", "[fe80::1%eth0]:9100"},
      {"exporter.example.net", "exporter.example.net:9100"},
  };
  for (const Case& c : cases) {
    std::string address = http::joinHostPort(c.host, "9100");
    EXPECT_EQ(address, c.address);
    http::HostPort split = http::splitHostPort(address);
    EXPECT_EQ(split.error, "") << address;
    EXPECT_EQ(split.port, "9100");
  }
}

}  // namespace
