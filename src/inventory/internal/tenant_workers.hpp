// The threads a sweep handles its tenants on: at most a fixed number of tenants at once, each
// with its two listings side by side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace inventory {

// Runs tenants, each given as two halves that run side by side, with at most `limit` tenants
// unfinished at once. The threads (two per tenant in hand) are started as they are needed
// and serve tenant after tenant until the object goes. Whoever hands tenants over never runs
// ahead of the threads: run() returns only once another tenant could start at once. With a
// limit of 1, each tenant is over when run() returns, so tenants run one after another in
// the order given.
class TenantWorkers {
 public:
  explicit TenantWorkers(size_t limit);
  // Waits for every tenant handed over, then ends the threads.
  ~TenantWorkers();
  TenantWorkers(const TenantWorkers&) = delete;
  TenantWorkers& operator=(const TenantWorkers&) = delete;

  // Hands the tenant's halves to two threads, then waits until fewer than `limit` tenants are
  // unfinished. Each thread's body runs under logging::RunTask, so a half that throws ends
  // the process with a fatal line.
  void run(std::function<void()> half, std::function<void()> otherHalf);

 private:
  struct Half {
    std::function<void()> work;
    std::shared_ptr<int> halvesLeft;  // of its tenant, the two halves share it
  };

  void work();

  const size_t limit_;
  std::mutex lock_;
  // Two conditions, so that each wakes only whoever waits for it: a half handed over or the
  // end (the threads), a tenant done (whoever hands tenants over).
  std::condition_variable halfOrClosing_;
  std::condition_variable tenantDone_;
  std::deque<Half> halves_;  // handed over, not yet taken
  size_t unfinished_ = 0;    // tenants handed over, not yet done
  size_t idle_ = 0;          // threads waiting for a half
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace inventory
