// The ceiling on connections: which connection is closed to make room, and when a newcomer is
// refused instead; and how client addresses are counted.
#include "internal/connection_table.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "threads_test_support.hpp"

namespace {

using namespace std::chrono_literals;

using threadstest::loopback;

// A connection as a server's thread holds one: a socket, and a slot that waits for its client
// (or not, when `waiting` is false: the server works for it); the thread ends the connection
// when its socket is shut down under it, as a connection closed to make room does.
class FakeConnection {
 public:
  FakeConnection(http::ConnectionTable& table, int address, bool waiting = true, bool served = false)
      : table_(table) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_);
    slot_ = table.admit(ends_[0], loopback(address), 2s);
    if (!slot_) {
      ::close(ends_[0]);
      return;
    }
    if (served) slot_->served();
    if (waiting) slot_->waiting();
    thread_ = std::thread([this] {
      pollfd socket{ends_[0], 0, 0};
      while (!stop_ && !(socket.revents & POLLHUP)) poll(&socket, 1, 5);
      closedToMakeRoom_ = !slot_->busy();
      table_.letGoOfSocket(*slot_);
      ::close(ends_[0]);
      table_.leave(*slot_);
      done_ = true;
    });
    std::this_thread::sleep_for(2ms);  // each waits a little longer than the next
  }
  ~FakeConnection() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(ends_[1]);
  }

  bool admitted() const { return slot_ != nullptr; }
  // Whether the table closed it to make room (admit() waits until such a connection ended).
  bool closed() const { return done_ && closedToMakeRoom_; }

 private:
  http::ConnectionTable& table_;
  int ends_[2] = {-1, -1};
  std::shared_ptr<http::ConnectionTable::Slot> slot_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closedToMakeRoom_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(ConnectionTableConcurrency, MakesRoomWithAWaitingConnectionOfTheGreediestAddressNeverServedFirst) {
  http::ConnectionTable table(5);
  std::vector<std::unique_ptr<FakeConnection>> held;
  held.push_back(std::make_unique<FakeConnection>(table, 2, true, /*served=*/true));  // waits longest
  held.push_back(std::make_unique<FakeConnection>(table, 2));
  held.push_back(std::make_unique<FakeConnection>(table, 2));
  held.push_back(std::make_unique<FakeConnection>(table, 3));
  held.push_back(std::make_unique<FakeConnection>(table, 3));
  ASSERT_EQ(table.size(), 5u);

  FakeConnection newcomer(table, 4);
  EXPECT_TRUE(newcomer.admitted());
  EXPECT_TRUE(held[1]->closed());  // of 127.0.0.2, never served, waiting longer than [2]
  EXPECT_EQ(table.size(), 5u);
  FakeConnection next(table, 4);
  EXPECT_TRUE(next.admitted());
  // Every address now holds two: the longest waiting of those never served goes; the served
  // one, waiting longer still, stays.
  EXPECT_TRUE(held[2]->closed());
  EXPECT_FALSE(held[0]->closed());
  EXPECT_FALSE(held[3]->closed());
  EXPECT_EQ(table.size(), 5u);
}

TEST(ConnectionTableConcurrency, NeverClosesAConnectionTheServerWorksForAndRefusesAGreedyNewcomer) {
  http::ConnectionTable table(3);
  FakeConnection busy(table, 2, /*waiting=*/false);
  FakeConnection alsoBusy(table, 2, /*waiting=*/false);
  FakeConnection waiting(table, 3);
  // 127.0.0.2 would hold three while .3 holds one: it may not take .3's.
  FakeConnection greedy(table, 2);
  EXPECT_FALSE(greedy.admitted());
  EXPECT_FALSE(waiting.closed());
  EXPECT_EQ(table.size(), 3u);

  http::ConnectionTable full(2);
  FakeConnection first(full, 2, false);
  FakeConnection second(full, 3, false);
  FakeConnection third(full, 4);
  EXPECT_FALSE(third.admitted());
  EXPECT_FALSE(first.closed());
  EXPECT_FALSE(second.closed());
}

TEST(ClientAddress, CountsIPv4OnceWhateverTheSocketAndIPv6ByItsSlash64) {
  sockaddr_storage v4{}, mapped{}, a{}, b{}, other{};
  auto& four = reinterpret_cast<sockaddr_in&>(v4);
  four.sin_family = AF_INET;
  four.sin_addr.s_addr = htonl(0x7f000002);
  auto six = [](sockaddr_storage& storage, const char* text) {
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, text, &address.sin6_addr), 1);
  };
  six(mapped, "::ffff:127.0.0.2");
  six(a, "2001:db8:1:2::1");
  six(b, "2001:db8:1:2:ffff::9");
  six(other, "2001:db8:1:3::1");
  EXPECT_EQ(http::ClientAddress::of(v4), http::ClientAddress::of(mapped));
  EXPECT_EQ(http::ClientAddress::of(a), http::ClientAddress::of(b));
  EXPECT_FALSE(http::ClientAddress::of(a) == http::ClientAddress::of(other));
  EXPECT_FALSE(http::ClientAddress::of(v4) == http::ClientAddress::of(a));
  EXPECT_EQ(http::addressText(mapped), "::ffff:127.0.0.2");
  EXPECT_EQ(http::addressText(v4), "127.0.0.2");
}

}  // namespace
