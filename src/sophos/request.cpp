#include "internal/request.hpp"

#include "internal/call.hpp"
#include "internal/login.hpp"
#include "log/log.hpp"

namespace sophos {

RawRequest requestType::raw(const std::string& baseURL, const PagePosition& rawKey,
                            std::string_view globalBaseURL) const {
  RawRequest out;
  int64_t page = 0;
  std::string key;
  if (const auto* text = std::get_if<std::string>(&rawKey)) {
    key = *text;
  } else if (const auto* number = std::get_if<int64_t>(&rawKey)) {
    page = *number;
  } else {
    out.error = "rawKey type is not supported";
    return out;
  }
  if (page == 0) page = 1;
  const std::string base = baseURL.empty() ? std::string(globalBaseURL) : baseURL;
  const std::string keyParameter = key.empty() ? "" : "&pageFromKey=" + key;

  switch (value) {
    case 1:
      out.name = "get_tenants";
      out.url = base + "/partner/v1/tenants?pageTotal=true&pageSize=100&page=" + std::to_string(page);
      break;
    case 2:
      out.name = "get_firewalls";
      out.url = base + "/firewall/v1/firewalls?pageTotal=true&pageSize=100&page=" + std::to_string(page);
      break;
    case 3:
      out.name = "get_endpoints";
      out.url = base + "/endpoint/v1/endpoints?pageTotal=true&pageSize=100" + keyParameter;
      break;
    case 4:
      out.name = "get_alerts";
      out.url = base + "/common/v1/alerts?pageTotal=true&pageSize=100" + keyParameter;
      break;
    case 5:
      out.name = "get_tenants";
      out.url = base + "/organization/v1/tenants?pageTotal=true&pageSize=100&page=" + std::to_string(page);
      break;
    default:
      out.error = logging::FormatMessage("the request type '%d' does not exist", {logging::MakeArg(value)});
      return out;
  }
  out.method = "GET";
  return out;
}

namespace {

// The error of a 403 answer, which IsForbidden recognises: the request's name, then this text.
constexpr std::string_view kForbiddenText = ": API return forbidden (403) for '";

std::string forbiddenError(const std::string& name, const std::string& tenantID) {
  return name + std::string(kForbiddenText) + tenantID + "'";
}

transport::Request dataRequest(const Session& session, const RawRequest& raw, const std::string& tenantID,
                               const std::optional<std::string>& body, const std::string& token) {
  transport::Request outgoing{raw.method, raw.url, {}, body};
  transport::SetHeader(outgoing.headers, "Content-Type", "application/json");
  transport::SetHeader(outgoing.headers, "Accept", "application/json");
  transport::SetHeader(outgoing.headers, "Authorization", "Bearer " + token);
  if (!tenantID.empty()) {
    transport::SetHeader(outgoing.headers, "X-Tenant-ID", tenantID);
  } else if (session.login.Kind.load() == AccountKind::Organization) {
    transport::SetHeader(outgoing.headers, "X-Organization-ID", session.login.PartnerID.Load());
  } else {
    transport::SetHeader(outgoing.headers, "X-Partner-ID", session.login.PartnerID.Load());
  }
  return outgoing;
}

// A failure the service's answer gives no way around. By default it ends the process with
// `message`; with FailureMode::Continue it is the request's error instead, logged at the error
// level with the tenant it concerns (a partner-level request's error is logged by its caller).
Fetched lastingFailure(const Session& session, const std::string& tenantID, std::string message) {
  if (session.config.onFailure == FailureMode::Exit) logging::Fatal(message);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (!tenantID.empty()) logging::Errorf("Tenant '%s': %s", tenantID, message);
  return {{}, std::move(message)};
}

}  // namespace

Fetched request(const Session& session, requestType kind, const std::string& baseURL,
                const std::string& tenantID, const PagePosition& rawKey,
                const std::optional<std::string>& body) {
  RawRequest raw = kind.raw(baseURL, rawKey, session.config.GlobalBaseURL);
  if (!raw.error.empty()) return {{}, raw.error};
  if (raw.method == "POST" && !body) {
    return {{},
            logging::FormatMessage("%s method require a body, please provide it",
                                   {logging::MakeArg(raw.method)})};
  }
  if (std::string invalid = transport::CheckUrl(raw.url); !invalid.empty()) {
    // A tenant's API host comes from the service's own answer: with FailureMode::Continue a
    // host that makes no URL fails that tenant's listing only.
    return lastingFailure(session, tenantID,
                          logging::FormatMessage("%s: could not create request: %s\n",
                                                 {logging::MakeArg(raw.name), logging::MakeArg(invalid)}));
  }

  // Kept for the failure text: a renewal may replace the current token before the answer.
  std::string token = session.login.LoginToken.Load();
  transport::Response answer = CallAPI(session, raw.name, dataRequest(session, raw, tenantID, body, token));
  // A token the service no longer takes: one new login, shared with every call that met the
  // same, and the call once more with the new token. A second 401 is judged as it came.
  if (answer.sendError.empty() && answer.status == 401 && RenewAfterUnauthorized(session, token)) {
    token = session.login.LoginToken.Load();
    answer = CallAPI(session, raw.name, dataRequest(session, raw, tenantID, body, token));
  }
  if (!answer.sendError.empty()) {
    return lastingFailure(
        session, tenantID,
        logging::FormatMessage("%s: error making http request: %s\n",
                               {logging::MakeArg(raw.name), logging::MakeArg(answer.sendError)}));
  }
  switch (answer.status) {
    case 0:
      return lastingFailure(session, tenantID,
                            logging::FormatMessage("%s: request timeout", {logging::MakeArg(raw.name)}));
    case 403:
      return {{}, forbiddenError(raw.name, tenantID)};
    case 200:
      return {std::move(answer.body), std::move(answer.readError)};
    default:
      return lastingFailure(
          session, tenantID,
          logging::FormatMessage("%s: '%d' is bad status code, result : %v",
                                 {logging::MakeArg(raw.name), logging::MakeArg(answer.status),
                                  logging::MakeArg(RedactSecrets(session, answer.body, token))}));
  }
}

bool IsForbidden(std::string_view error) {
  // A request's name is lower-case letters and underscores; nothing else makes an error that
  // starts so, since every other error of a request starts with a different text after it.
  std::size_t name = 0;
  while (name < error.size() && ((error[name] >= 'a' && error[name] <= 'z') || error[name] == '_')) ++name;
  if (name == 0 || error.substr(name, kForbiddenText.size()) != kForbiddenText) return false;
  return error.back() == '\'' && error.size() > name + kForbiddenText.size();
}

}  // namespace sophos
