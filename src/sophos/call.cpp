#include "sophos/call.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "log/log.hpp"
#include "sophos/call_observer.hpp"
#include "sophos/retry_after.hpp"

namespace sophos {
namespace {

// The observer is set once at start but read by every call, from many threads.
struct ObserverSlot {
  std::mutex lock;
  std::shared_ptr<const CallObserver> observer;
};

ObserverSlot& observerSlot() {
  static ObserverSlot* const slot = new ObserverSlot;  // calls may still run while the process exits
  return *slot;
}

void report(std::string_view name, const transport::Response& answer, std::chrono::nanoseconds duration) {
  std::shared_ptr<const CallObserver> observer;
  {
    ObserverSlot& slot = observerSlot();
    std::lock_guard guard(slot.lock);
    observer = slot.observer;
  }
  if (!observer) return;
  std::optional<long> status;
  if (answer.sendError.empty() && answer.status != 0) status = answer.status;
  (*observer)(CallReport{name, status, duration});
}

std::atomic<std::chrono::milliseconds::rep> retryAfterUnit{
    std::chrono::milliseconds(std::chrono::seconds(1)).count()};

// The wait the answer asks for before the same request is sent again, or nothing when it is
// to be judged as it is.
std::optional<std::chrono::seconds> retryWait(const transport::Response& answer) {
  if (!answer.sendError.empty() || (answer.status != 429 && answer.status != 503)) return std::nullopt;
  std::optional<std::string> header = transport::HeaderValue(answer.headers, "Retry-After");
  if (!header) return std::nullopt;
  std::optional<std::chrono::seconds> wait = RetryDelay(*header, std::chrono::system_clock::now());
  if (!wait || *wait > kLongestRetryWait) return std::nullopt;
  return wait;
}

}  // namespace

void SetCallObserver(CallObserver observer) {
  auto next = observer ? std::make_shared<const CallObserver>(std::move(observer)) : nullptr;
  ObserverSlot& slot = observerSlot();
  std::lock_guard guard(slot.lock);
  slot.observer.swap(next);
}

void SetRetryAfterUnit(std::chrono::milliseconds unit) { retryAfterUnit = unit.count(); }

transport::Response callAPI(std::string_view name, const transport::Request& request) {
  for (int retries = 0;; ++retries) {
    const auto start = std::chrono::steady_clock::now();
    transport::Response answer = transport::Send(request);
    report(name, answer, std::chrono::steady_clock::now() - start);
    if (retries == kMaxRetries) return answer;
    std::optional<std::chrono::seconds> wait = retryWait(answer);
    if (!wait) return answer;
    logging::Debugf("%s: '%d' answer, retrying in %ds", name, answer.status, wait->count());
    std::this_thread::sleep_for(std::chrono::milliseconds(retryAfterUnit.load()) * wait->count());
  }
}

}  // namespace sophos
