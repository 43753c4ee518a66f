// Logging in to the vendor's API: the client-credentials token, then the whoami call that
// gives the partner ID; both results become the process-wide login values (vars.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sophos {

// Logs in once on the calling thread, then starts the task that logs in again every
// 3000 seconds for the life of the process. Returns only after a successful login: every
// failure ends the process with a fatal log line.
void Login();
// As Login, with another renewal period; the process always uses kRenewalPeriod.
void Login(std::chrono::milliseconds renewalPeriod);

// One login attempt: the token, then the partner ID. Ends the process on any failure.
void loginOnce();

// The body of the token request, fields in byte order of their keys.
std::string loginForm(const std::string& clientID, const std::string& clientSecret);

// A failure body as it may be logged: the values of token fields, the client secret and
// the current token are replaced by "[redacted]".
std::string redactSecrets(std::string_view body);
// The same, also replacing `usedToken`: the token a failed call carried, which a renewal may
// have replaced by the time its answer is logged.
std::string redactSecrets(std::string_view body, const std::string& usedToken);

inline constexpr std::chrono::seconds kRenewalPeriod{3000};

// Runs loginOnce at start + period, start + 2 period, ... until destroyed.
class RenewalTask {
 public:
  explicit RenewalTask(std::chrono::milliseconds period);
  ~RenewalTask();
  RenewalTask(const RenewalTask&) = delete;
  RenewalTask& operator=(const RenewalTask&) = delete;

 private:
  void run(std::chrono::milliseconds period);

  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sophos
