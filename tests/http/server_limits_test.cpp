// What a crowd of hostile clients gets from a server with small limits: deadlines on every
// wait for a client, a ceiling on connections that keeps room for a scraper, a memory budget
// that refuses a large head while small requests are served, and password checks rationed
// per address. Clients connect from chosen loopback addresses, as clients of other hosts do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "http/server.hpp"
#include "secure_test_support.hpp"
#include "support/raw_http.hpp"
#include "threads_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client connected from `source` (127.0.0.x) to the server on 127.0.0.1.
class Client {
 public:
  static std::unique_ptr<Client> from(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<Client>(new Client(fd));
  }
  ~Client() { close(fd_); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // The next whole answer; empty when the connection ends or nothing comes in time.
  std::optional<testsupport::Response> answer(std::chrono::milliseconds patience = 5s) {
    const auto deadline = Clock::now() + patience;
    while (true) {
      if (auto response = testsupport::takeResponse(received_, false, ended_)) return response;
      if (ended_ || !readUntil(deadline)) return testsupport::takeResponse(received_, false, ended_);
    }
  }
  // Whether the server closes the connection within `patience`, after any bytes it sends.
  bool closedWithin(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (!ended_ && readUntil(deadline)) {
    }
    return ended_;
  }
  const std::string& received() const { return received_; }
  int fd() const { return fd_; }

 private:
  explicit Client(int fd) : fd_(fd) {}
  bool readUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd socket{fd_, POLLIN, 0};
    if (left <= 0ms || poll(&socket, 1, static_cast<int>(left.count())) != 1) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    received_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string received_;
  bool ended_ = false;
};

using threadstest::Gate;

// A server with the given limits and three routes: /echo answers "ok", /blocked waits for
// `unblock`, /until-gone writes until the client has gone, then opens `clientGone`.
class LimitedServer : public testing::Test {
 protected:
  struct Handlers {
    Gate unblock;
    Gate clientGone;
  };

  void start(const http::ServerLimits& limits) {
    server_ = std::make_unique<http::Server>(
        [handlers = handlers_](const http::Request& request, http::ResponseWriter& writer) {
          if (request.path == "/blocked") handlers->unblock.waitOpen();
          if (request.path == "/until-gone") {
            const std::string piece(65536, 'g');
            while (writer.write(piece)) {
            }
            handlers->clientGone.open();
            return;
          }
          writer.write("ok");
        },
        nullptr, limits);
    ASSERT_EQ(server_->listen("127.0.0.1:0"), "");
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }
  void TearDown() override {
    if (!server_) return;
    handlers_->unblock.open();
    server_->close();
    EXPECT_EQ(serving_.get(), "http: Server closed");
    EXPECT_TRUE(server_->waitForConnectionsToEnd(10s)) << server_->connections() << " still open";
    EXPECT_EQ(server_->memoryHeld(), 0u);  // everything drawn on the budget came back
    server_.reset();
  }

  std::unique_ptr<Client> from(const char* source) {
    auto client = Client::from(source, server_->port());
    EXPECT_TRUE(client) << source;
    return client;
  }
  // A small request answered on `client`'s connection.
  static bool served(Client& client) {
    if (!client.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
    auto answer = client.answer();
    return answer && answer->status == 200 && answer->body == "ok";
  }

  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
  std::unique_ptr<http::Server> server_;
  std::future<std::string> serving_;
};

http::ServerLimits shortDeadlines() {
  http::ServerLimits limits;
  limits.handshakeTimeout = 300ms;
  limits.headTimeout = 300ms;
  limits.idleTimeout = 800ms;
  limits.writeTimeout = 300ms;
  return limits;
}

using HostileClientsDeadlines = LimitedServer;

TEST_F(HostileClientsDeadlines, AHeadMustEndWithinItsTimeFromItsFirstByteHoweverItTrickles) {
  start(shortDeadlines());
  auto client = from("127.0.0.2");
  ASSERT_TRUE(served(*client));
  std::this_thread::sleep_for(500ms);  // idle, within the idle time
  const std::string head = "GET /echo HTTP/1.1\r\nHost: x\r\nX-Slow: abcdefghijklmnopqrstuvwxyz";
  const auto firstByte = Clock::now();
  std::optional<testsupport::Response> answer;
  for (char byte : head) {
    client->send(std::string(1, byte));
    if ((answer = client->answer(50ms))) break;
  }
  if (!answer) answer = client->answer(2s);
  ASSERT_TRUE(answer) << client->received();
  EXPECT_GE(Clock::now() - firstByte, 290ms);
  EXPECT_EQ(answer->status, 408);
  EXPECT_EQ(answer->header("Connection"), "close");
  EXPECT_TRUE(client->closedWithin(2s));
}

TEST_F(HostileClientsDeadlines, ConnectionsWithoutARequestAreClosedWithoutAWord) {
  start(shortDeadlines());
  // A new connection that sends nothing has the head's time from its start.
  auto silent = from("127.0.0.2");
  // A kept-alive connection has the idle time between requests, and no more.
  auto kept = from("127.0.0.3");
  ASSERT_TRUE(served(*kept));
  const auto start = Clock::now();
  EXPECT_TRUE(silent->closedWithin(3s));
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_EQ(silent->received(), "");
  const std::size_t before = kept->received().size();
  EXPECT_TRUE(kept->closedWithin(3s));
  EXPECT_GE(Clock::now() - start, 750ms);
  EXPECT_EQ(kept->received().size(), before);
}

TEST_F(HostileClientsDeadlines, ABodyThatStopsComingIsAnswered408) {
  start(shortDeadlines());
  auto client = from("127.0.0.2");
  client->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  auto answer = client->answer(3s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 408);
  EXPECT_TRUE(client->closedWithin(2s));
}

TEST_F(HostileClientsDeadlines, AClientThatStopsReadingIsLetGo) {
  start(shortDeadlines());
  auto client = from("127.0.0.2");
  int small = 4096;
  setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client->send("GET /until-gone HTTP/1.1\r\nHost: x\r\n\r\n");
  // The client reads nothing, and keeps its connection open.
  EXPECT_TRUE(handlers_->clientGone.waitOpen(5s));
  EXPECT_TRUE(server_->waitForConnectionsToEnd(5s));
}

class HostileClientsTlsDeadline : public securetest::SecureServerTest {};

TEST_F(HostileClientsTlsDeadline, AHandshakeMustEndWithinItsTime) {
  start(securetest::tlsSection(), 1s, shortDeadlines());
  auto nothing = Client::from("127.0.0.2", port());
  auto partial = Client::from("127.0.0.3", port());
  ASSERT_TRUE(nothing && partial);
  partial->send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8));  // a ClientHello begins
  const auto start = Clock::now();
  EXPECT_TRUE(nothing->closedWithin(3s));
  EXPECT_TRUE(partial->closedWithin(3s));
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_EQ(partial->received(), "");
}

http::ServerLimits fourConnections() {
  http::ServerLimits limits;
  limits.maxConnections = 4;
  return limits;
}

using HostileClientsCeiling = LimitedServer;

TEST_F(HostileClientsCeiling, ACrowdHoldingEveryConnectionCannotKeepAScraperOut) {
  start(fourConnections());
  std::vector<std::unique_ptr<Client>> crowd;
  for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"})
    crowd.push_back(from(source));
  // Every connection held: the crowd's are served like any.
  ASSERT_TRUE(served(*crowd[3]));
  auto scraper = from("127.0.0.1");
  ASSERT_TRUE(served(*scraper));
  ASSERT_TRUE(served(*scraper));  // on the same connection
  // Room was made by closing one of the address that held most, which had sent nothing.
  int closed = 0;
  for (int i = 0; i < 3; ++i) closed += crowd[i]->closedWithin(100ms);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(served(*crowd[3]));
  EXPECT_LE(server_->connections(), 4u);
}

TEST_F(HostileClientsCeiling, ANewcomerFindingEveryConnectionBusyIsTurnedAwayAndAcceptingGoesOn) {
  start(fourConnections());
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(from("127.0.0.2"));
    busy.back()->send("GET /blocked HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (int i = 0; i < 100 && server_->connections() < 4; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);  // the four requests reach their handler
  auto newcomer = from("127.0.0.3");
  newcomer->send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  auto refused = newcomer->answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(newcomer->closedWithin(2s));
  handlers_->unblock.open();
  for (auto& client : busy) {
    auto answer = client->answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  auto later = from("127.0.0.3");
  EXPECT_TRUE(served(*later));
}

http::ServerLimits smallBudget() {
  http::ServerLimits limits;
  limits.memoryBudget = 1280 << 10;
  return limits;
}

std::string fields(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += "X-Filler-" + std::to_string(i) + ": " + std::string(10000, 'f') + "\r\n";
  return text;
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

using HostileClientsMemory = LimitedServer;

TEST_F(HostileClientsMemory, AHeadTheBudgetCannotHoldIsRefusedWhileSmallRequestsAreServed) {
  start(smallBudget());
  auto parked = from("127.0.0.2");
  parked->send("GET /echo HTTP/1.1\r\nHost: x\r\n" + fields(300'000));
  for (int i = 0; i < 1000 && server_->memoryHeld() < (400u << 10); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(server_->memoryHeld(), 400u << 10);  // its buffer grew to 512 KiB

  auto large = from("127.0.0.3");
  large->send("GET /echo HTTP/1.1\r\nHost: x\r\n" + fields(600'000));
  auto refused = large->answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(large->closedWithin(3s));

  auto small = from("127.0.0.4");
  EXPECT_TRUE(served(*small));
  // The refused head's memory came back with its answer; the parked head, once whole (and
  // kept by the parser, and copied for the handler), fits.
  for (int i = 0; i < 1000 && server_->memoryHeld() > (600u << 10); ++i) std::this_thread::sleep_for(10ms);
  parked->send("\r\n");
  auto answer = parked->answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(HostileClientsMemory, TheParsersCopyOfManySmallFieldsCountsToo) {
  start(smallBudget());
  // 300 KB of head, but several megabytes once each field is kept on its own.
  auto many = from("127.0.0.2");
  many->send("GET /echo HTTP/1.1\r\nHost: x\r\n" + repeated("X: v\r\n", 50'000) + "\r\n");
  auto refused = many->answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  auto small = from("127.0.0.3");
  EXPECT_TRUE(served(*small));
}

class HostileClientsPasswords : public securetest::SecureServerTest {};

TEST_F(HostileClientsPasswords, AnAddressThatKeepsFailingGets429ButARememberedPasswordIsNeverHeldUp) {
  http::ServerLimits limits;
  limits.passwordBackoff = 300ms;
  limits.passwordMaxBackoff = 600ms;
  limits.refusalPause = 50ms;
  start(securetest::aliceSection(), 1s, limits);
  const std::string alice =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6Y29ycmVjdCBob3JzZQ==\r\n\r\n";
  const std::string wrong =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n";
  auto client = Client::from("127.0.0.2", port());
  ASSERT_TRUE(client);
  auto ask = [&](const std::string& request) {
    client->send(request);
    auto answer = client->answer();
    return answer ? *answer : testsupport::Response{};
  };
  EXPECT_EQ(ask(alice).status, 200);  // remembered from now on
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(wrong).status, 401) << i;
  testsupport::Response refused = ask(wrong);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.header("Retry-After"), "1");
  EXPECT_EQ(refused.body, "Too Many Requests\n");
  EXPECT_FALSE(refused.header("Connection"));  // the connection stays
  EXPECT_EQ(ask(alice).status, 200);
  // Another address is not held up.
  auto other = Client::from("127.0.0.3", port());
  other->send(wrong);
  auto answer = other->answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  // Once its wait is over the address is checked again.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(ask(wrong).status, 401);
  EXPECT_EQ(pages(), 2);
}

}  // namespace
