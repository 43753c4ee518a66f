// What one scrape writes: the page's families in order, each gathered now or kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/kept_families.hpp"
#include "internal/negotiation.hpp"
#include "metrics/registry.hpp"

namespace metrics {

class Page {
 public:
  // One family of the page: `fresh` when it was gathered for this page, else `kept` (of the
  // form `form`, encoded in the page's format, compressed when the page is).
  struct Part {
    const Family* fresh = nullptr;
    const KeptForm* form = nullptr;
    const KeptForm::Family* kept = nullptr;
  };

  // The rejections of the gathering, as Gathering::errors() gives them; when there are any,
  // there are no parts.
  const std::vector<std::string>& errors() const { return fresh_.errors(); }
  // By family name.
  const std::vector<Part>& parts() const { return parts_; }

 private:
  friend class PageGathering;
  // First, so that it ends last: the storage of the page's own gathering goes back while the
  // page still counts as being made.
  PageStorageScope storage_;
  Gathering fresh_;
  std::vector<std::shared_ptr<const KeptForm>> forms_;  // what the kept parts point into
  std::vector<Part> parts_;
};

// The families of one page of a registry in `format`, gzip-compressed when `gzip`: what
// Registry::Gather() would give, with the families of unchanged collectors kept from before.
class PageGathering {
 public:
  static Page Gather(const Registry& registry, Format format, bool gzip);

 private:
  // The page made of the fresh gathering alone (no parts when it failed).
  static Page WithFreshParts(Page page);
};

inline Page GatherPage(const Registry& registry, Format format, bool gzip) {
  return PageGathering::Gather(registry, format, gzip);
}

}  // namespace metrics
