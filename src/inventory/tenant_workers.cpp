#include "inventory/tenant_workers.hpp"

#include <algorithm>
#include <utility>

#include "log/log.hpp"

namespace inventory {

TenantWorkers::TenantWorkers(size_t limit) : limit_(std::max<size_t>(limit, 1)) {}

TenantWorkers::~TenantWorkers() {
  {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return unfinished_ == 0; });
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TenantWorkers::run(std::function<void()> job) {
  std::unique_lock guard(lock_);
  jobs_.push_back(std::move(job));
  ++unfinished_;
  // A new thread only when the waiting ones are too few for the jobs not yet taken.
  if (jobs_.size() > idle_ && threads_.size() < limit_) {
    threads_.emplace_back([this] { logging::RunTask("tenant worker", [this] { work(); }); });
  } else {
    changed_.notify_all();
  }
  changed_.wait(guard, [this] { return unfinished_ < limit_; });
}

void TenantWorkers::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    ++idle_;
    changed_.wait(guard, [this] { return !jobs_.empty() || closing_; });
    --idle_;
    if (jobs_.empty()) return;  // closing, and nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    job();
    job = nullptr;  // whatever the job holds goes before it counts as done
    guard.lock();
    --unfinished_;
    changed_.notify_all();
  }
}

}  // namespace inventory
