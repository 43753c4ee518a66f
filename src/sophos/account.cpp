/*
 * Turns a whoami answer into the login's account kind and, for a tenant, the API host of its data
 * region. DecideAccount maps the idType first, looks for the host only when the account is a
 * tenant, and stores the results in the shared LoginState.
 */
#include "internal/account.hpp"

#include <simdjson.h>

#include "internal/login_state.hpp"
#include "log/log.hpp"

namespace sophos {

std::optional<AccountKind> AccountKindOf(std::string_view idType) {
  if (idType.empty() || idType == "partner") return AccountKind::Partner;
  if (idType == "organization") return AccountKind::Organization;
  if (idType == "tenant") return AccountKind::Tenant;
  return std::nullopt;
}

std::string DataRegionOf(const returnWhoami& who) {
  const std::string& raw = who.APIHosts.DataRegion.Text;
  if (raw.empty() || raw.front() != '"') return {};
  // The value is kept as compact JSON: a text comes quoted and may hold escapes.
  simdjson::dom::parser parser;
  // The view points into the parser's own memory, so the text is copied out before the parser
  // goes.
  std::string_view text;
  if (parser.parse(raw).get_string().get(text) != simdjson::SUCCESS) return {};
  return std::string(text);
}

void DecideAccount(LoginState& login, const returnWhoami& who) {
  const std::optional<AccountKind> kind = AccountKindOf(who.IDType);
  if (!kind) {
    logging::Fatalf("whoami: idType '%v' is none of the account kinds partner, organization, tenant",
                    who.IDType);
  }
  if (*kind == AccountKind::Tenant) {
    std::string dataRegion = DataRegionOf(who);
    if (dataRegion.empty()) {
      logging::Fatal("whoami: a tenant's answer without apiHosts.dataRegion, the tenant's API host");
    }
    // Request URLs are built as host + "/path".
    while (!dataRegion.empty() && dataRegion.back() == '/') dataRegion.pop_back();
    login.DataRegion.Store(std::move(dataRegion));
  }
  // Stored after the region, so that a thread reading Tenant here finds the host already set.
  login.Kind.store(*kind);
}

}  // namespace sophos
