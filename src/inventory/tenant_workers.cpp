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
  partOrClosing_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TenantWorkers::run(std::function<void()> half, std::function<void()> otherHalf) {
  std::vector<std::function<void()>> parts;
  parts.reserve(2);
  parts.push_back(std::move(half));
  parts.push_back(std::move(otherHalf));
  run(std::move(parts));
}

void TenantWorkers::run(std::vector<std::function<void()>> parts) {
  if (parts.empty()) return;
  auto partsLeft = std::make_shared<size_t>(parts.size());
  std::unique_lock guard(lock_);
  for (std::function<void()>& part : parts) parts_.push_back({std::move(part), partsLeft});
  widest_ = std::max(widest_, parts.size());
  ++unfinished_;
  // With at most `limit` tenants unfinished, as many threads per tenant as its most parts are
  // always enough for every part of every tenant to run at once.
  while (parts_.size() > idle_ && threads_.size() < widest_ * limit_) {
    threads_.emplace_back([this] { logging::RunTask("tenant worker", [this] { work(); }); });
    ++idle_;  // counted as waiting from the start, so that it is not started twice over
  }
  for (size_t i = 0; i < parts.size(); ++i) partOrClosing_.notify_one();  // a thread for each part
  tenantDone_.wait(guard, [this] { return unfinished_ < limit_; });
}

void TenantWorkers::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    partOrClosing_.wait(guard, [this] { return !parts_.empty() || closing_; });
    if (parts_.empty()) return;  // closing, and nothing left to do
    Part part = std::move(parts_.front());
    parts_.pop_front();
    --idle_;
    guard.unlock();
    part.work();
    part.work = nullptr;  // whatever the part holds goes before its tenant counts as done
    guard.lock();
    ++idle_;
    if (--*part.partsLeft == 0) {
      --unfinished_;
      tenantDone_.notify_all();
    }
  }
}

}  // namespace inventory
