// The threads a sweep handles its tenants on: at most a fixed number of tenants at once, each
// with its listings side by side.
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

// Runs tenants, each given as parts that run side by side (its listings), with at most
// `limit` tenants unfinished at once. The threads (as many per tenant in hand as the most
// parts a tenant was given) are started as they are needed and serve tenant after tenant
// until the object goes. Whoever hands tenants over never runs ahead of the threads: run()
// returns only once another tenant could start at once. With a limit of 1, each tenant is
// over when run() returns, so tenants run one after another in the order given.
class TenantWorkers {
 public:
  explicit TenantWorkers(size_t limit);
  // Waits for every tenant handed over, then ends the threads.
  ~TenantWorkers();
  TenantWorkers(const TenantWorkers&) = delete;
  TenantWorkers& operator=(const TenantWorkers&) = delete;

  // Hands the tenant's parts to as many threads, then waits until fewer than `limit` tenants
  // are unfinished. Each thread's body runs under logging::RunTask, so a part that throws
  // ends the process with a fatal line.
  void run(std::vector<std::function<void()>> parts);
  // A tenant of two parts.
  void run(std::function<void()> half, std::function<void()> otherHalf);

 private:
  struct Part {
    std::function<void()> work;
    std::shared_ptr<size_t> partsLeft;  // of its tenant, all its parts share it
  };

  void work();

  const size_t limit_;
  std::mutex lock_;
  // Two conditions, so that each wakes only whoever waits for it: a part handed over or the
  // end (the threads), a tenant done (whoever hands tenants over).
  std::condition_variable partOrClosing_;
  std::condition_variable tenantDone_;
  std::deque<Part> parts_;  // handed over, not yet taken
  size_t widest_ = 0;       // the most parts a tenant was given
  size_t unfinished_ = 0;   // tenants handed over, not yet done
  size_t idle_ = 0;         // threads waiting for a part
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace inventory
