/*
 * Decides whether the exporter is ready: once a sweep that began after a stored tenant listing has
 * ended. The sweep takes a note from sweepStarting() and gives it back to sweepEnded(), which
 * judges by that note and not by the present state. A lock guards the flags, and none of them is
 * ever reset.
 */
#include "inventory/readiness.hpp"

namespace inventory {

void Readiness::tenantListingFailed() {
  std::lock_guard guard(lock_);
  listingFailed_ = true;
}

void Readiness::tenantsStored(std::size_t count) {
  std::lock_guard guard(lock_);
  tenantsStored_ = true;
  tenants_ = count;
}

Readiness::Sweep Readiness::sweepStarting() const {
  std::lock_guard guard(lock_);
  return {tenantsStored_, tenants_};
}

void Readiness::sweepEnded(const Sweep& sweep) {
  std::lock_guard guard(lock_);
  // Tenants stored midway through a sweep do not count for it, as it may have passed them by.
  if (sweep.afterTenants) ready_ = true;
}

Readiness::State Readiness::state() const {
  std::lock_guard guard(lock_);
  if (ready_) return {true, "estate-exporter is ready: every listed tenant has been swept once"};
  std::string why;
  // Asked before listingFailed_, which stays set after a later success and would give an outdated
  // reason.
  if (tenantsStored_) {
    why = "the first sweep over the " + std::to_string(tenants_) + " listed tenants has not ended yet";
  } else if (listingFailed_) {
    why =
        "no tenant listing has succeeded yet (see the log); the tenants are listed again at the next refresh";
  } else {
    why = "the first tenant listing has not ended yet";
  }
  return {false, "estate-exporter is not ready: " + why};
}

}  // namespace inventory
