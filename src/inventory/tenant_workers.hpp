// The threads a sweep handles its tenants on: at most a fixed number of tenants at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inventory {

// Runs jobs on at most `limit` threads, started as they are needed. Whoever hands jobs over
// never runs ahead of the threads: run() returns only once another job could start at once.
// With a limit of 1, each job is over when run() returns, so jobs run one after another in
// the order given.
class TenantWorkers {
 public:
  explicit TenantWorkers(size_t limit);
  // Waits for every job handed over, then ends the threads.
  ~TenantWorkers();
  TenantWorkers(const TenantWorkers&) = delete;
  TenantWorkers& operator=(const TenantWorkers&) = delete;

  // Hands the job to a thread, then waits until fewer than `limit` jobs are unfinished. Each
  // thread's body runs under logging::RunTask, so a job that throws ends the process with a
  // fatal line.
  void run(std::function<void()> job);

 private:
  void work();

  const size_t limit_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;  // handed over, not yet taken
  size_t unfinished_ = 0;                   // handed over, not yet done
  size_t idle_ = 0;                         // threads waiting for a job
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace inventory
