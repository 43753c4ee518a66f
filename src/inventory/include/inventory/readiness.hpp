// Whether the exporter is ready: whether its page has shown every tenant once.
//
// It is ready once every tenant of a successful tenant listing has been tried once: a sweep
// that began after the listing's tenants were all in the tenant map has ended. (That sweep
// visits each of them, unless an earlier sweep already tried one and its failure took it out
// of the map.) Until then the page holds only part of the estate, or none of it. A tenant
// listing that fails leaves the exporter not ready until one succeeds and is swept; once ready
// it stays ready, since later failures keep the last data on the page.
//
// The refresh routines tell it how their work goes; the /-/ready path reads it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace inventory {

class Readiness {
 public:
  struct State {
    bool ready = false;
    std::string line;  // the reason, one line without a line feed
  };
  // What a sweep knew when it began.
  struct Sweep {
    bool afterTenants = false;  // a tenant listing's tenants were all in the map by then
    std::size_t tenants = 0;    // how many that listing gave
  };

  Readiness() = default;
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // The tenant refresher: a listing failed; a listing's `count` tenants are all stored now.
  void tenantListingFailed();
  void tenantsStored(std::size_t count);
  // The sweeper: a sweep begins (give what this returns to sweepEnded once it is over).
  Sweep sweepStarting() const;
  void sweepEnded(const Sweep& sweep);

  State state() const;

 private:
  mutable std::mutex lock_;
  bool ready_ = false;
  bool listingFailed_ = false;
  bool tenantsStored_ = false;
  std::size_t tenants_ = 0;
};

}  // namespace inventory
