/*
 * Logs the client in and keeps it logged in. A login is two requests, one for a token and one to
 * whoami with that token, and their results go into the login state all calls of the session
 * share. The first login, the renewal after a refused token and the timed renewal all hold the
 * same lock, so two logins never overlap. A failed first login ends the process; for later ones
 * the configured failure mode decides whether it ends or carries on.
 */
#include "internal/login.hpp"

#include "internal/account.hpp"
#include "internal/call.hpp"
#include "internal/login_form.hpp"
#include "internal/wire.hpp"
#include "log/log.hpp"

namespace sophos {
namespace {

bool success(long status) { return status >= 200 && status <= 299; }

// Used for failures reported without a status; the empty status makes attemptLogin and the log
// functions choose their wording without a code.
LoginFailure failed(std::string message) { return {std::nullopt, std::move(message), false}; }

// An answer outside 200-299: its status, then its body with the secrets taken out.
LoginFailure rejected(const Session& session, long status, const std::string& body) {
  return {status, RedactSecrets(session, body), false};
}

// The token, or why there is none.
struct TokenAnswer {
  std::string token;
  std::optional<LoginFailure> failure;
};

TokenAnswer requestToken(const Session& session) {
  const ClientConfig& config = session.config;
  const std::string form = LoginForm(config.ClientID, config.ClientSecret);
  if (std::string invalid = transport::CheckUrl(config.TokenURL); !invalid.empty()) {
    return {{}, failed(logging::FormatMessage("creating request: %v", {logging::MakeArg(invalid)}))};
  }
  transport::Request token{"POST", config.TokenURL, {}, form};
  transport::SetHeader(token.headers, "Content-Type", "application/x-www-form-urlencoded");
  transport::SetHeader(token.headers, "Accept", "application/json");
  transport::SetHeader(token.headers, "Content-Length", std::to_string(form.size()));

  transport::Response answer = CallAPI(session, "login", token);
  // The order of the checks matters: after a send error the status means nothing, and a body cut
  // short fails the login here whatever the status was.
  if (!answer.sendError.empty()) {
    return {
        {},
        failed(logging::FormatMessage("requesting login token: %v", {logging::MakeArg(answer.sendError)}))};
  }
  if (!answer.readError.empty()) {
    return {{},
            failed(logging::FormatMessage("reading reponse body: %v", {logging::MakeArg(answer.readError)}))};
  }
  if (!success(answer.status)) {
    LoginFailure refused = rejected(session, answer.status, answer.body);
    // Only these two statuses count as refused credentials; a 403 or a 500 leaves the flag false.
    refused.credentialsRefused = answer.status == 400 || answer.status == 401;
    return {{}, std::move(refused)};
  }
  returnLogin login;
  if (std::string undecoded = session.decoder.Decode(answer.body, login); !undecoded.empty()) {
    return {{},
            failed(logging::FormatMessage("Erreur pendant la désérialisation de l'authentification : %v",
                                          {logging::MakeArg(undecoded)}))};
  }
  return {std::move(login.AccessToken), std::nullopt};
}

struct WhoamiAnswer {
  returnWhoami who;
  std::optional<LoginFailure> failure;
};

WhoamiAnswer requestWhoami(const Session& session, const std::string& token) {
  const std::string url = session.config.GlobalBaseURL + "/whoami/v1";
  if (std::string invalid = transport::CheckUrl(url); !invalid.empty()) {
    return {{}, failed(logging::FormatMessage("creating request 'whoami': %v", {logging::MakeArg(invalid)}))};
  }
  transport::Request whoami{"GET", url, {}, std::nullopt};
  transport::SetHeader(whoami.headers, "Accept", "application/json");
  transport::SetHeader(whoami.headers, "Authorization", "Bearer " + token);

  transport::Response answer = CallAPI(session, "whoami", whoami);
  if (!answer.sendError.empty()) {
    return {{},
            failed(logging::FormatMessage("doing whoami request: %v", {logging::MakeArg(answer.sendError)}))};
  }
  // A body cut short is used as far as it came; decoding then decides.
  if (!success(answer.status)) return {{}, rejected(session, answer.status, answer.body)};

  returnWhoami who;
  if (std::string undecoded = session.decoder.Decode(answer.body, who); !undecoded.empty()) {
    return {{},
            failed(logging::FormatMessage("Erreur pendant la désérialisation de l'authentification : %v",
                                          {logging::MakeArg(undecoded)}))};
  }
  return {std::move(who), std::nullopt};
}

// One attempt, unrecorded; the caller holds the session's login lock.
std::optional<LoginFailure> loginAttempt(const Session& session) {
  TokenAnswer token = requestToken(session);
  if (token.failure) return token.failure;
  // Stored before the whoami call: data requests may pair it with the previous partner ID for
  // that long, which the service accepts.
  session.login.LoginToken.Store(token.token);
  WhoamiAnswer answer = requestWhoami(session, token.token);
  // On failure the new token stays stored, next to the partner ID of the previous login.
  if (answer.failure) return answer.failure;
  // The first login decides the account's kind; renewals keep it and replace only the ID.
  if (session.login.Kind.load() == AccountKind::Undecided) DecideAccount(session.login, answer.who);
  session.login.PartnerID.Store(std::move(answer.who.ID));
  // Set last and with release order, so that a thread which reads true with acquire order also
  // sees the token, kind and ID stored above.
  session.login.loggedIn.store(true, std::memory_order_release);
  return std::nullopt;
}

// One attempt, kept in the login record; the caller holds the session's login lock.
std::optional<LoginFailure> attemptLogin(const Session& session) {
  std::optional<LoginFailure> failure = loginAttempt(session);
  const auto now = std::chrono::system_clock::now();
  if (!failure) {
    session.login.record.succeeded(now);
  } else if (failure->status) {
    session.login.record.failed(
        now, logging::FormatMessage(
                 "code %v: %s", {logging::MakeArg(*failure->status), logging::MakeArg(failure->message)}));
  } else {
    session.login.record.failed(now, failure->message);
  }
  return failure;
}

bool keepsRunning(const Session& session) { return session.config.onFailure == FailureMode::Continue; }

}  // namespace

std::string LoginForm(const std::string& clientID, const std::string& clientSecret) {
  return EncodeForm({{"client_id", clientID},
                     {"client_secret", clientSecret},
                     {"grant_type", "client_credentials"},
                     {"scope", "token"}});
}

// Takes the login lock that attemptLogin expects. Code that already holds it calls attemptLogin
// directly, as RenewAfterUnauthorized does.
std::optional<LoginFailure> TryLogin(const Session& session) {
  std::lock_guard guard(session.login.loggingIn);
  return attemptLogin(session);
}

void EndProcess(const LoginFailure& failure) {
  // The status has to be logged first, because the fatal message ends the process.
  if (failure.status)
    logging::Errorf("Erreur pour la requete POST d'authentification, code : %v\n", *failure.status);
  logging::Fatal(failure.message);
}

void ReportKept(const LoginFailure& failure, std::chrono::milliseconds nextAttempt) {
  const std::string next = SecondsText(std::chrono::duration<double>(nextAttempt).count());
  if (failure.status) {
    logging::Errorf("Login failed with code %v, keeping the current token and trying again in %s: %s",
                    *failure.status, next, failure.message);
  } else {
    logging::Errorf("Login failed, keeping the current token and trying again in %s: %s", next,
                    failure.message);
  }
}

// The failure mode is not consulted here: before the first login there is no earlier token to
// carry on with.
void LoginOnce(Session& session) {
  if (std::optional<LoginFailure> failure = TryLogin(session)) EndProcess(*failure);
}

// `usedToken` is the token the refused call was sent with. True means a different or renewed token
// is in place and the call can be repeated; false means the login failed and the process carries
// on.
bool RenewAfterUnauthorized(const Session& session, const std::string& usedToken) {
  std::lock_guard guard(session.login.loggingIn);
  // Several calls can be refused for one token. If two were sent with T1, the first to get the
  // lock logs in and stores T2; the second then finds T2 here and returns without another login.
  if (session.login.LoginToken.Load() != usedToken) return true;
  std::optional<LoginFailure> failure = attemptLogin(session);
  if (!failure) return true;
  if (!keepsRunning(session)) EndProcess(*failure);
  ReportKept(*failure, session.config.timings.loginRetry);
  return false;
}

// The thread keeps a reference to the session, which must outlive this object. It may use the
// lock, the condition and the stop flag at once, so those members have to be initialised before
// `thread_`.
RenewalTask::RenewalTask(Session& session, std::chrono::steady_clock::time_point firstDue)
    : thread_([this, &session, firstDue] {
        logging::RunTask("token renewal", [&] { run(session, firstDue); });
      }) {}

// The flag is changed under the lock so that the thread cannot miss the wake-up between testing it
// and going to sleep. The join waits for a login already under way to finish.
RenewalTask::~RenewalTask() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RenewalTask::run(Session& session, std::chrono::steady_clock::time_point due) {
  const ClientTimings& timings = session.config.timings;
  for (;;) {
    {
      std::unique_lock guard(lock_);
      // Returns true only when stopping; false means the due time has come. The lock is released
      // before the login starts, so the destructor can set the flag meanwhile.
      if (wake_.wait_until(guard, due, [this] { return stopping_; })) return;
    }
    if (std::optional<LoginFailure> failure = TryLogin(session)) {
      if (!keepsRunning(session)) EndProcess(*failure);
      ReportKept(*failure, timings.loginRetry);
      // A retry counts from the end of the failed attempt, while a success adds the period to the
      // due time. With a retry of 10 s and a period of 600 s, an attempt due at 100 s that fails
      // after 3 s is repeated at 113 s; if that succeeds, the next is due at 713 s.
      due = std::chrono::steady_clock::now() + timings.loginRetry;
      continue;
    }
    // A fixed rhythm, however long each login took.
    due += timings.renewalPeriod;
  }
}

}  // namespace sophos
