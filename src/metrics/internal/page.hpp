// The page gathering: what one scrape writes, the page's families in order, each gathered now
// or kept from an earlier page; and what serves pages owns to make them: the kept families of
// each collector and the storage pool of the gatherings.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/kept_families.hpp"
#include "internal/negotiation.hpp"
#include "internal/storage_pool.hpp"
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

  explicit Page(StoragePool& pool) : storage_(pool) {}

  // The rejections of the gathering, as Gathering::errors() gives them; when there are any,
  // there are no parts.
  const std::vector<std::string>& errors() const { return fresh_.errors(); }
  // By family name.
  const std::vector<Part>& parts() const { return parts_; }

  // The families of the collectors gathered for this page, and the forms kept for the others.
  void SetFresh(Gathering fresh) { fresh_ = std::move(fresh); }
  void AddForm(std::shared_ptr<const KeptForm> form) { forms_.push_back(std::move(form)); }
  // Whether the collectors' families, gathered apart, make the page: then its parts are
  // theirs, in order. Otherwise the page has to be gathered whole.
  bool JoinApart();
  // Makes the page of the fresh gathering alone (no parts when it failed), the kept forms let go.
  void UseFreshOnly();

 private:
  // First, so that it ends last: the storage of the page's own gathering goes back while the
  // page still counts as being made.
  StoragePool::PageScope storage_;
  Gathering fresh_;
  std::vector<std::shared_ptr<const KeptForm>> forms_;  // what the kept parts point into
  std::vector<Part> parts_;
};

// Makes the pages of a registry: what Registry::Gather() would give, with the families of
// unchanged collectors kept from before. Owns what pages keep: each collector's kept families
// and the storage pool of the gatherings.
class PageGathering {
 public:
  explicit PageGathering(const Registry& registry) : registry_(registry) {}

  // The families of one page in `format`, gzip-compressed when `gzip`.
  Page Gather(Format format, bool gzip);

  // What is held for gatherings between pages. For tests.
  struct Figures {
    StoragePool::Figures pool;
    std::size_t resting = 0;  // the collectors' last gatherings, at rest
  };
  Figures CurrentFigures() const;

 private:
  // The kept families of each collector registered, by registration.
  std::vector<KeptFamilies*> KeptOf(std::size_t collectors);

  const Registry& registry_;
  // First, so that it ends last: the gatherings kept below give their storage back to it.
  StoragePool pool_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<KeptFamilies>> kept_;  // by registration
};

}  // namespace metrics
