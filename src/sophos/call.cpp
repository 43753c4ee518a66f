/*
 * Sends one API request and repeats it while the answer is transient and the retry rule allows.
 * CallAPI reports each attempt to the observer, then asks retryWait for a pause: the service's own
 * Retry-After when it can be read, else a random exponential backoff. When no wait is given, the
 * latest answer goes back to the caller as it came, failures included.
 */
#include "internal/call.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

#include "internal/retry_after.hpp"
#include "log/log.hpp"

namespace sophos {
namespace {

void report(const CallObserver& observer, std::string_view name, const transport::Response& answer,
            std::chrono::nanoseconds duration) {
  if (!observer) return;
  std::optional<long> status;
  // A transport failure or a zero status is reported as no status.
  if (answer.sendError.empty() && answer.status != 0) status = answer.status;
  observer(CallReport{name, status, duration});
}

double randomBetween(double low, double high) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(low, high)(generator);
}

// How long to wait, in seconds of the rule, before the attempt after the `attempt`-th (from
// 1), or nothing when the answer is to be judged as it came.
std::optional<double> retryWait(const RetryRule& rule, const transport::Response& answer, int attempt) {
  if (!IsTransient(answer)) return std::nullopt;
  if (answer.sendError.empty()) {
    if (std::optional<std::string> header = transport::HeaderValue(answer.headers, "Retry-After")) {
      if (std::optional<std::chrono::seconds> asked = RetryDelay(*header, std::chrono::system_clock::now())) {
        // A longer wait than the rule allows is not shortened: the caller gets the answer at once.
        if (*asked > rule.longestWait) return std::nullopt;
        return static_cast<double>(asked->count());
      }
    }
  }
  // The ceiling doubles with each attempt (1, 2, 4, 8) until longestBackoff caps it, and the wait
  // is drawn from its upper half: 2 to 4 after the third attempt. The random part keeps several
  // callers from coming back in step.
  const double ceiling =
      std::min(static_cast<double>(rule.longestBackoff.count()), std::ldexp(1.0, std::min(attempt - 1, 30)));
  return randomBetween(ceiling / 2, ceiling);
}

void logRetry(std::string_view name, const transport::Response& answer, double wait) {
  if (!answer.sendError.empty()) {
    logging::Debugf("%s: %s, retrying in %s", name, answer.sendError, SecondsText(wait));
  } else if (!answer.readError.empty()) {
    logging::Debugf("%s: '%d' answer cut short (%s), retrying in %s", name, answer.status, answer.readError,
                    SecondsText(wait));
  } else {
    logging::Debugf("%s: '%d' answer, retrying in %s", name, answer.status, SecondsText(wait));
  }
}

}  // namespace

std::string SecondsText(double seconds) {
  if (seconds == std::floor(seconds)) return std::to_string(static_cast<long long>(seconds)) + "s";
  // Rounded to milliseconds, the fraction padded to three digits: 1.05 becomes 1050 and then
  // "1.050s".
  const long long millis = std::llround(seconds * 1000);
  std::string fraction = std::to_string(millis % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(millis / 1000) + "." + fraction + "s";
}

bool IsTransient(const transport::Response& answer) {
  if (!answer.sendError.empty()) return answer.transient;
  // An answer cut short is transient whatever its status, even 200.
  if (!answer.readError.empty()) return true;
  switch (answer.status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

transport::Response CallAPI(const Session& session, std::string_view name,
                            const transport::Request& request) {
  const RetryRule& rule = session.config.timings.retry;
  for (int attempt = 1;; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    transport::Response answer = session.transport.Send(request);
    report(session.config.observer, name, answer, std::chrono::steady_clock::now() - start);
    // With maxRetries at 3 the fourth answer is final.
    if (attempt > rule.maxRetries) return answer;
    std::optional<double> wait = retryWait(rule, answer, attempt);
    if (!wait) return answer;
    logRetry(name, answer, *wait);
    // The wait counts the rule's seconds; secondLasts turns them into real time.
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(rule.secondLasts * *wait));
  }
}

}  // namespace sophos
