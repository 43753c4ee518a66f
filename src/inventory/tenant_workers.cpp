#include "internal/tenant_workers.hpp"

#include <algorithm>
#include <utility>

#include "log/log.hpp"

namespace inventory {

TenantWorkers::TenantWorkers(size_t limit) : limit_(std::max<size_t>(limit, 1)) {}

TenantWorkers::~TenantWorkers() {
  {
    std::unique_lock guard(lock_);
    tenantDone_.wait(guard, [this] { return unfinished_ == 0; });
    closing_ = true;
  }
  halfOrClosing_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TenantWorkers::run(std::function<void()> half, std::function<void()> otherHalf) {
  auto halvesLeft = std::make_shared<int>(2);
  std::unique_lock guard(lock_);
  halves_.push_back({std::move(half), halvesLeft});
  halves_.push_back({std::move(otherHalf), halvesLeft});
  ++unfinished_;
  // With at most `limit` tenants unfinished, two threads per tenant are always enough for
  // both halves of every tenant to run at once.
  while (halves_.size() > idle_ && threads_.size() < 2 * limit_) {
    threads_.emplace_back([this] { logging::RunTask("tenant worker", [this] { work(); }); });
    ++idle_;  // counted as waiting from the start, so that it is not started twice over
  }
  halfOrClosing_.notify_one();  // a thread for each half
  halfOrClosing_.notify_one();
  tenantDone_.wait(guard, [this] { return unfinished_ < limit_; });
}

void TenantWorkers::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    halfOrClosing_.wait(guard, [this] { return !halves_.empty() || closing_; });
    if (halves_.empty()) return;  // closing, and nothing left to do
    Half half = std::move(halves_.front());
    halves_.pop_front();
    --idle_;
    guard.unlock();
    half.work();
    half.work = nullptr;  // whatever the half holds goes before its tenant counts as done
    guard.lock();
    ++idle_;
    if (--*half.halvesLeft == 0) {
      --unfinished_;
      tenantDone_.notify_all();
    }
  }
}

}  // namespace inventory
