#include "internal/login.hpp"

#include "internal/call.hpp"
#include "internal/login_form.hpp"
#include "log/log.hpp"
#include "sophos/records.hpp"

namespace sophos {
namespace {

bool success(long status) { return status >= 200 && status <= 299; }

// Ends the process after writing the status at error level and the body at fatal level.
[[noreturn]] void rejected(const Session& session, long status, const std::string& body) {
  logging::Errorf("Erreur pour la requete POST d'authentification, code : %v\n", status);
  logging::Fatal(RedactSecrets(session, body));
}

std::string requestToken(const Session& session) {
  const ClientConfig& config = session.config;
  const std::string form = LoginForm(config.ClientID, config.ClientSecret);
  if (std::string invalid = transport::CheckUrl(config.TokenURL); !invalid.empty()) {
    logging::Fatalf("creating request: %v", invalid);
  }
  transport::Request token{"POST", config.TokenURL, {}, form};
  transport::SetHeader(token.headers, "Content-Type", "application/x-www-form-urlencoded");
  transport::SetHeader(token.headers, "Accept", "application/json");
  transport::SetHeader(token.headers, "Content-Length", std::to_string(form.size()));

  transport::Response answer = CallAPI(session, "login", token);
  if (!answer.sendError.empty()) logging::Fatalf("requesting login token: %v", answer.sendError);
  if (!answer.readError.empty()) logging::Fatalf("reading reponse body: %v", answer.readError);
  if (!success(answer.status)) rejected(session, answer.status, answer.body);

  returnLogin login;
  if (std::string failed = session.decoder.Decode(answer.body, login); !failed.empty()) {
    logging::Fatalf("Erreur pendant la désérialisation de l'authentification : %v", failed);
  }
  return login.AccessToken;
}

returnWhoami requestWhoami(const Session& session, const std::string& token) {
  const std::string url = session.config.GlobalBaseURL + "/whoami/v1";
  if (std::string invalid = transport::CheckUrl(url); !invalid.empty()) {
    logging::Fatalf("creating request 'whoami': %v", invalid);
  }
  transport::Request whoami{"GET", url, {}, std::nullopt};
  transport::SetHeader(whoami.headers, "Accept", "application/json");
  transport::SetHeader(whoami.headers, "Authorization", "Bearer " + token);

  transport::Response answer = CallAPI(session, "whoami", whoami);
  if (!answer.sendError.empty()) logging::Fatalf("doing whoami request: %v", answer.sendError);
  // A body cut short is used as far as it came; decoding then decides.
  if (!success(answer.status)) rejected(session, answer.status, answer.body);

  returnWhoami who;
  if (std::string failed = session.decoder.Decode(answer.body, who); !failed.empty()) {
    logging::Fatalf("Erreur pendant la désérialisation de l'authentification : %v", failed);
  }
  return who;
}

}  // namespace

std::string LoginForm(const std::string& clientID, const std::string& clientSecret) {
  return EncodeForm({{"client_id", clientID},
                     {"client_secret", clientSecret},
                     {"grant_type", "client_credentials"},
                     {"scope", "token"}});
}

void LoginOnce(Session& session) {
  std::string token = requestToken(session);
  // Stored before the whoami call: data requests may pair it with the previous partner ID for
  // that long, which the service accepts.
  session.login.LoginToken.Store(token);
  const returnWhoami who = requestWhoami(session, token);
  // The first login decides the account's kind; renewals keep it and replace only the ID.
  if (session.login.Kind.load() == AccountKind::Undecided) DecideAccount(session.login, who);
  session.login.PartnerID.Store(who.ID);
}

RenewalTask::RenewalTask(Session& session, std::chrono::milliseconds period)
    : thread_(
          [this, &session, period] { logging::RunTask("token renewal", [&] { run(session, period); }); }) {}

RenewalTask::~RenewalTask() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RenewalTask::run(Session& session, std::chrono::milliseconds period) {
  const auto start = std::chrono::steady_clock::now();
  for (long long round = 1;; ++round) {
    {
      std::unique_lock guard(lock_);
      // A fixed rhythm from the task's start, however long each login took.
      if (wake_.wait_until(guard, start + round * period, [this] { return stopping_; })) return;
    }
    LoginOnce(session);
  }
}

}  // namespace sophos
