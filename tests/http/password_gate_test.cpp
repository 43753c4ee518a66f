// Who may put a password through bcrypt, and when: one check at a time, a pause after a failed
// one, one check per address, and a wait imposed on an address that keeps failing.
#include "internal/password_gate.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>
#include <vector>

#include "threads_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

http::PasswordGate::Settings quick() { return {2000ms, 200ms, 400ms}; }

TEST(PasswordGateConcurrency, ChecksRunOneAtATimeWhateverTheNumberOfClients) {
  http::PasswordGate gate(quick());
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      if (gate.enter(threadstest::loopback(2 + i)) > 0s) {
        ++refused;
        return;
      }
      int now = ++inside;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(20ms);
      --inside;
      gate.leave(threadstest::loopback(2 + i), true, 20ms);
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(gate.inFlight(), 0u);
}

TEST(PasswordGateConcurrency, AFailedCheckKeepsTheNextWaitingAsLongAsItTook) {
  http::PasswordGate gate(quick());
  ASSERT_EQ(gate.enter(threadstest::loopback(2)), 0s);
  Clock::time_point left;
  std::thread failing([&] {
    std::this_thread::sleep_for(10ms);
    left = Clock::now();
    gate.leave(threadstest::loopback(2), false, 150ms);
  });
  EXPECT_EQ(gate.enter(threadstest::loopback(3)), 0s);  // waits its turn
  const Clock::time_point admitted = Clock::now();
  failing.join();
  EXPECT_GE(admitted - left, 150ms);
  gate.leave(threadstest::loopback(3), true, 1ms);
  // A check that passed imposes no pause.
  EXPECT_EQ(gate.enter(threadstest::loopback(4)), 0s);
  gate.leave(threadstest::loopback(4), true, 1ms);
}

TEST(PasswordGateConcurrency, AnAddressHasOneCheckAtATimeAndAQueueThatIsTooLongRefuses) {
  http::PasswordGate gate({100ms, 200ms, 400ms});
  ASSERT_EQ(gate.enter(threadstest::loopback(2)), 0s);
  // The same address again, while its check runs: refused at once.
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(gate.enter(threadstest::loopback(2)), 1s);
  EXPECT_LT(Clock::now() - asked, 50ms);
  // Another address waits at most the queue's wait.
  EXPECT_EQ(gate.enter(threadstest::loopback(3)), 1s);
  EXPECT_GE(Clock::now() - asked, 100ms);
  gate.leave(threadstest::loopback(2), true, 1ms);
  EXPECT_EQ(gate.enter(threadstest::loopback(3)), 0s);
  gate.leave(threadstest::loopback(3), true, 1ms);
}

TEST(PasswordGateConcurrency, AnAddressThatKeepsFailingWaitsLongerEachTimeUntilAPass) {
  http::PasswordGate gate(quick());
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(gate.enter(threadstest::loopback(2)), 0s) << i;
    gate.leave(threadstest::loopback(2), false, 0ms);
  }
  ASSERT_EQ(gate.enter(threadstest::loopback(2)), 0s);  // the fifth failure still gets its check
  gate.leave(threadstest::loopback(2), false, 0ms);
  EXPECT_EQ(gate.enter(threadstest::loopback(2)), 1s);  // then a wait, said in whole seconds
  EXPECT_EQ(gate.enter(threadstest::loopback(5)), 0s);  // others are not held up
  gate.leave(threadstest::loopback(5), true, 0ms);
  std::this_thread::sleep_for(210ms);
  ASSERT_EQ(gate.enter(threadstest::loopback(2)), 0s);
  gate.leave(threadstest::loopback(2), false, 0ms);
  std::this_thread::sleep_for(210ms);
  EXPECT_EQ(gate.enter(threadstest::loopback(2)), 1s);  // twice as long after the sixth
  std::this_thread::sleep_for(210ms);
  ASSERT_EQ(gate.enter(threadstest::loopback(2)), 0s);
  gate.leave(threadstest::loopback(2), true, 0ms);  // a pass clears the failures
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(gate.enter(threadstest::loopback(2)), 0s) << i;
    gate.leave(threadstest::loopback(2), false, 0ms);
  }
}

}  // namespace
