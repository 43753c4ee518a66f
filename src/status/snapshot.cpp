/*
 * Derives a tenant's state from its listings, and maps states to their words and back.
 */
#include "status/snapshot.hpp"

namespace status {

std::string_view stateName(TenantState state) {
  switch (state) {
    case TenantState::failing:
      return "failing";
    case TenantState::refused:
      return "refused";
    case TenantState::pending:
      return "pending";
    case TenantState::ok:
      break;
  }
  return "ok";
}

std::optional<TenantState> stateNamed(std::string_view word) {
  // Compares against stateName, so the two directions cannot disagree.
  for (TenantState state :
       {TenantState::failing, TenantState::refused, TenantState::pending, TenantState::ok}) {
    if (stateName(state) == word) return state;
  }
  return std::nullopt;
}

TenantState stateOf(const std::vector<Listing>& listings) {
  // A tenant without listings is pending, not ok.
  bool refused = false, pending = listings.empty();
  for (const Listing& listing : listings) {
    if (!listing.up) {
      pending = true;
    } else if (!*listing.up) {
      // Failing outranks the rest, so the remaining listings need no look.
      if (!listing.forbidden) return TenantState::failing;
      refused = true;
    }
  }
  // Checked before pending: one listing refused and one not yet tried give refused.
  if (refused) return TenantState::refused;
  return pending ? TenantState::pending : TenantState::ok;
}

}  // namespace status
