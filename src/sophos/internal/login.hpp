// Logging in to the vendor's API: the client-credentials token, then the whoami call that
// gives the partner ID; both results become the session's login values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/session.hpp"

namespace sophos {

// Why a login attempt failed, as the log tells it.
struct LoginFailure {
  // The status of an answer outside 200-299 (of the token or the whoami call); its line comes
  // first, at the error level.
  std::optional<long> status;
  // The line that ends the attempt: the answer's body (secrets redacted), or what failed.
  std::string message;
  // The token endpoint refused the credentials (400 or 401): no later attempt can succeed.
  bool credentialsRefused = false;
};

// One login attempt: the token, then the partner ID; on success both replace the session's
// login values. Waits for a login under way on another thread first.
std::optional<LoginFailure> TryLogin(const Session& session);

// Writes the failure's lines (the status at the error level, then the message at the fatal
// level) and so ends the process.
[[noreturn]] void EndProcess(const LoginFailure& failure);

// Writes the failure at the error level, with the time until the next attempt: the process
// goes on with the current login values.
void ReportKept(const LoginFailure& failure, std::chrono::milliseconds nextAttempt);

// One login attempt that ends the process on failure.
void LoginOnce(Session& session);

// A data call carrying `usedToken` was answered 401: logs in again at once, unless another
// call that met the 401 already did (the token is no longer `usedToken`), so that every call
// that met it shares one new login. Gives whether a new token is there to send the call again
// with. A failed login ends the process, or (FailureMode::Continue) is reported and gives
// false.
bool RenewAfterUnauthorized(const Session& session, const std::string& usedToken);

// The body of the token request, fields in byte order of their keys.
std::string LoginForm(const std::string& clientID, const std::string& clientSecret);

// A failure body as it may be logged: the values of token fields, the client secret and
// the current token are replaced by "[redacted]".
std::string RedactSecrets(const Session& session, std::string_view body);
// The same, also replacing `usedToken`: the token a failed call carried, which a renewal may
// have replaced by the time its answer is logged.
std::string RedactSecrets(const Session& session, std::string_view body, const std::string& usedToken);

// Logs in again at firstDue, then every renewal period, until destroyed. A failed login ends
// the process; with FailureMode::Continue it is reported and tried again a retry period
// later, until one succeeds, and the renewal period starts over from there.
class RenewalTask {
 public:
  RenewalTask(Session& session, std::chrono::steady_clock::time_point firstDue);
  // Waits for a login under way to end, then ends the task.
  ~RenewalTask();
  RenewalTask(const RenewalTask&) = delete;
  RenewalTask& operator=(const RenewalTask&) = delete;

 private:
  void run(Session& session, std::chrono::steady_clock::time_point due);

  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sophos
