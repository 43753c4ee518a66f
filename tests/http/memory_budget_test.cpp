// What requests in progress may hold: the shared budget, each connection's meter with its
// allowance, the parser's storage and the read buffer counted on it.
#include "internal/memory_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/read_buffer.hpp"
#include "internal/request_parser.hpp"

namespace {

constexpr std::size_t kKiB = 1024;

TEST(MemoryBudget, NeverLendsMoreThanItsLimitAndTakesBackWhatIsGiven) {
  http::MemoryBudget budget(100);
  EXPECT_TRUE(budget.take(60));
  EXPECT_FALSE(budget.take(41));
  EXPECT_EQ(budget.held(), 60u);  // a refusal takes nothing
  EXPECT_TRUE(budget.take(40));
  EXPECT_FALSE(budget.take(1));
  budget.give(50);
  EXPECT_TRUE(budget.take(50));
  EXPECT_FALSE(budget.take(static_cast<std::size_t>(-1)));
  EXPECT_EQ(budget.held(), 100u);
}

TEST(MemoryBudget, AMeterDrawsOnTheBudgetOnlyBeyondItsAllowanceAndItsOwnBytes) {
  http::MemoryBudget budget(10 * kKiB);
  {
    http::Meter meter(&budget, 4 * kKiB);
    EXPECT_TRUE(meter.take(3 * kKiB));
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_TRUE(meter.take(3 * kKiB));
    EXPECT_EQ(budget.held(), 2 * kKiB);
    // A TLS session is the connection's own: it widens the allowance.
    meter.own(50 * kKiB);
    EXPECT_EQ(budget.held(), 2 * kKiB);
    EXPECT_FALSE(meter.take(9 * kKiB));  // 2 + 9 > 10 KiB of budget
    EXPECT_EQ(meter.held(), 56 * kKiB);
    EXPECT_TRUE(meter.take(8 * kKiB));
    EXPECT_EQ(budget.held(), 10 * kKiB);
    meter.give(5 * kKiB);
    EXPECT_EQ(budget.held(), 5 * kKiB);
    meter.disown(50 * kKiB);
    EXPECT_EQ(budget.held(), 5 * kKiB);
    EXPECT_EQ(meter.held(), 9 * kKiB);
  }
  // A connection that ends gives back whatever it still held.
  EXPECT_EQ(budget.held(), 0u);
  http::Meter unbounded(nullptr, 0);
  EXPECT_TRUE(unbounded.take(1u << 30));
}

TEST(MemoryBudget, TheParserKeepsAHeadOnTheMeterAndAHeadTooLargeForItThrows) {
  http::MemoryBudget budget(256 * kKiB);
  http::Meter meter(&budget, 16 * kKiB);
  std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 1000; ++i) head += "X-Field-" + std::to_string(i) + ": value\r\n";
  head += "\r\n";
  {
    http::RequestParser parser(&meter);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(head), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(parser.is_header_done());
    // Each field costs its text and the list's own element, well beyond the head's 26 KB.
    EXPECT_GT(meter.held(), head.size() * 2);
    EXPECT_GT(budget.held(), 0u);
  }
  EXPECT_EQ(meter.held(), 0u);
  EXPECT_EQ(budget.held(), 0u);

  std::string many = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 10000; ++i) many += "X: v\r\n";
  many += "\r\n";
  http::RequestParser parser(&meter);
  boost::beast::error_code ec;
  EXPECT_THROW(parser.put(boost::asio::buffer(many), ec), http::OverBudget);
}

TEST(ReadBuffer, HoldsNothingUntilBytesComeThenGrowsByDoublingOnlyWhenFull) {
  http::MemoryBudget budget(1 << 20);
  http::Meter meter(&budget, 0);
  http::ReadBuffer buffer(meter, 64 * kKiB);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(meter.held(), 0u);
  ASSERT_EQ(buffer.makeRoom(), http::ReadBuffer::Room::Ready);
  const std::size_t page = buffer.capacity();
  EXPECT_GE(page, 4 * kKiB);
  EXPECT_EQ(meter.held(), page);

  // Room is made by moving unconsumed bytes to the front before growing.
  std::string bytes(page, 'a');
  bytes[page - 1] = 'z';
  std::copy(bytes.begin(), bytes.end(), buffer.space());
  buffer.commit(page);
  buffer.consume(page - 1);
  ASSERT_EQ(buffer.makeRoom(), http::ReadBuffer::Room::Ready);
  EXPECT_EQ(buffer.capacity(), page);
  EXPECT_EQ(buffer.data(), "z");

  std::vector<std::size_t> sizes;
  while (buffer.makeRoom() == http::ReadBuffer::Room::Ready) {
    sizes.push_back(buffer.capacity());
    buffer.commit(buffer.spaceSize());
  }
  EXPECT_EQ(buffer.makeRoom(), http::ReadBuffer::Room::Full);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), 64 * kKiB);
  EXPECT_EQ(buffer.data().front(), 'z');  // kept through every move
  EXPECT_EQ(meter.held(), 64 * kKiB);     // the old storage is given back as it grows

  buffer.releaseIfEmpty();
  EXPECT_EQ(buffer.capacity(), 64 * kKiB);  // not empty: kept
  buffer.consume(buffer.data().size());
  buffer.releaseIfEmpty();
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(meter.held(), 0u);
}

TEST(ReadBuffer, GrowsNoFurtherThanTheMeterAllows) {
  http::MemoryBudget budget(12 * kKiB);
  http::Meter meter(&budget, 0);
  http::ReadBuffer buffer(meter, 1 << 20);
  http::ReadBuffer::Room room;
  while ((room = buffer.makeRoom()) == http::ReadBuffer::Room::Ready) buffer.commit(buffer.spaceSize());
  EXPECT_EQ(room, http::ReadBuffer::Room::OverBudget);
  EXPECT_LE(budget.held(), 12 * kKiB);
  EXPECT_EQ(buffer.data().size(), buffer.capacity());  // what was read is kept
}

}  // namespace
