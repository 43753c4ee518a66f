// Logging in to the vendor's API: the client-credentials token, then the whoami call that
// gives the partner ID; both results become the session's login values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/session.hpp"

namespace sophos {

// One login attempt: the token, then the partner ID. Ends the process on any failure.
void LoginOnce(Session& session);

// The body of the token request, fields in byte order of their keys.
std::string LoginForm(const std::string& clientID, const std::string& clientSecret);

// A failure body as it may be logged: the values of token fields, the client secret and
// the current token are replaced by "[redacted]".
std::string RedactSecrets(const Session& session, std::string_view body);
// The same, also replacing `usedToken`: the token a failed call carried, which a renewal may
// have replaced by the time its answer is logged.
std::string RedactSecrets(const Session& session, std::string_view body, const std::string& usedToken);

// Runs LoginOnce at start + period, start + 2 period, ... until destroyed.
class RenewalTask {
 public:
  RenewalTask(Session& session, std::chrono::milliseconds period);
  // Waits for a login under way to end, then ends the task.
  ~RenewalTask();
  RenewalTask(const RenewalTask&) = delete;
  RenewalTask& operator=(const RenewalTask&) = delete;

 private:
  void run(Session& session, std::chrono::milliseconds period);

  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sophos
