// Keeping secrets out of the log: the identity service's failure bodies are logged, and
// such a body may hold a token or echo the credentials it was sent.
#include <vector>

#include "internal/login.hpp"
#include "internal/login_form.hpp"
#include "text/ascii.hpp"

namespace sophos {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Replaces the JSON text value that follows `"key"` and a colon, wherever the key occurs.
void redactJsonValues(std::string& text, std::string_view key) {
  std::string quoted;
  quoted.append(1, '"').append(key).append(1, '"');
  for (size_t at = 0; at < text.size(); ++at) {
    if (!text::startsWithIgnoringCase(text, at, quoted)) continue;
    size_t i = at + quoted.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || text[i] != '"') continue;
    size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
    text.replace(i + 1, end - (i + 1), kRedacted);
    at = i + kRedacted.size();
  }
}

void redactAll(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
}

}  // namespace

std::string RedactSecrets(const Session& session, std::string_view body) {
  return RedactSecrets(session, body, session.login.LoginToken.Load());
}

std::string RedactSecrets(const Session& session, std::string_view body, const std::string& usedToken) {
  std::string text(body);
  redactJsonValues(text, "access_token");
  redactJsonValues(text, "refresh_token");
  const std::string& secret = session.config.ClientSecret;
  std::vector<std::string> secrets = {secret, QueryEscape(secret), session.login.LoginToken.Load(),
                                      usedToken};
  for (const std::string& secret : secrets) redactAll(text, secret);
  return text;
}

}  // namespace sophos
