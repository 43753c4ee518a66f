#include "internal/call.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "internal/retry_after.hpp"
#include "log/log.hpp"

namespace sophos {
namespace {

void report(const CallObserver& observer, std::string_view name, const transport::Response& answer,
            std::chrono::nanoseconds duration) {
  if (!observer) return;
  std::optional<long> status;
  if (answer.sendError.empty() && answer.status != 0) status = answer.status;
  observer(CallReport{name, status, duration});
}

// The wait the answer asks for before the same request is sent again, or nothing when it is
// to be judged as it is.
std::optional<std::chrono::seconds> retryWait(const RetryRule& rule, const transport::Response& answer) {
  if (!answer.sendError.empty() || (answer.status != 429 && answer.status != 503)) return std::nullopt;
  std::optional<std::string> header = transport::HeaderValue(answer.headers, "Retry-After");
  if (!header) return std::nullopt;
  std::optional<std::chrono::seconds> wait = RetryDelay(*header, std::chrono::system_clock::now());
  if (!wait || *wait > rule.longestWait) return std::nullopt;
  return wait;
}

}  // namespace

transport::Response CallAPI(const Session& session, std::string_view name,
                            const transport::Request& request) {
  const RetryRule& rule = session.config.timings.retry;
  for (int retries = 0;; ++retries) {
    const auto start = std::chrono::steady_clock::now();
    transport::Response answer = session.transport.Send(request);
    report(session.config.observer, name, answer, std::chrono::steady_clock::now() - start);
    if (retries == rule.maxRetries) return answer;
    std::optional<std::chrono::seconds> wait = retryWait(rule, answer);
    if (!wait) return answer;
    logging::Debugf("%s: '%d' answer, retrying in %ds", name, answer.status, wait->count());
    std::this_thread::sleep_for(rule.secondLasts * wait->count());
  }
}

}  // namespace sophos
