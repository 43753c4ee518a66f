// The kind of account the API credentials belong to, as the whoami answer tells it, and what
// the client keeps of that answer to reach the account's tenants.
//
//   partner       a service provider over many customer tenants: the tenants are listed with
//                 X-Partner-ID (also when whoami gives no idType, or an empty one);
//   organization  an enterprise over tenants of its own: listed with X-Organization-ID;
//   tenant        one company: no listing, the one tenant is the whoami ID itself, on the API
//                 host whoami names in apiHosts.dataRegion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/wire.hpp"
#include "sophos/records.hpp"

namespace sophos {

struct LoginState;

// Undecided until the first login; it behaves as a partner's.
enum class AccountKind { Undecided, Partner, Organization, Tenant };

// The kind an idType names; none for a text that names no kind.
std::optional<AccountKind> AccountKindOf(std::string_view idType);

// The text of whoami's apiHosts.dataRegion; empty when it is missing, null, empty or not a
// text.
std::string DataRegionOf(const returnWhoami& who);

// Decides the account's kind from the first login's whoami answer, and for a tenant keeps its
// API host. An idType that names no kind, and a tenant's answer without a data region, end
// the process with a fatal line.
void DecideAccount(LoginState& login, const returnWhoami& who);

}  // namespace sophos
