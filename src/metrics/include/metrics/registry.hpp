// The registry: a set of collectors gathered together into sorted, checked metric families.
//
// Gather() runs every registered collector, checks each sample as it arrives (a repeated label
// set, a help text or type that disagrees with the family, a bad label name or a label value
// that is not UTF-8 is rejected with an error text and dropped; so are a histogram sample
// with a label "le" or with buckets out of order, and every sample of a family named like a
// series of a histogram family, `<histogram>_bucket`, `_sum` or `_count`), drops families
// without samples and sorts families by name and samples by their label values: fewer labels
// first, then the label values compared byte-wise in label-name order.
//
// Collectors run one after another on the gathering thread, under a reader lock on the set of
// collectors; any number of gatherings may run at once. The metrics page runs them without that
// lock, over the list Collectors() gives: a collector registered meanwhile shows on the next page.
//
// The metrics page is gathered by the module's exposition handler (exposition.hpp): the same
// families, except that those of collectors whose change version has not moved come as it kept
// them from an earlier page, already encoded.
//
// The module's glossary (each idea has a file of its own under src/metrics):
// - sample key (sample_key): a sample's family, label count and first 40 bytes of label values,
//   which decide nearly every comparison of the order above without reading the label texts.
// - gatherer (gatherer, sample_checks): the sink collectors send their samples to, which checks
//   each, copies the accepted ones with their keys and sorts them into families.
// - gathering again (regather): a collector's next gathering compared, sample by sample, with
//   its last one, which it becomes from the first sample that differs, the samples before kept.
// - rest (rest, resting_samples): a collector's last gathering held between scrapes in a compact
//   form, label values as offsets into one run of texts and values as bits, its buffers given up.
// - storage pool (storage_pool): the gatherings' buffers, held by the exposition handler for the
//   next gatherings of a page; between pages only small ones (large ones are mapped again, in
//   huge pages: mapped_memory).
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/collector.hpp"

namespace metrics {

// The storage behind a Gathering, internal to the module (internal/gather_storage.hpp).
struct GatherStorage;

struct LabelPair {
  std::string_view name;
  std::string_view value;
};

struct Sample {
  std::span<const LabelPair> labels;          // sorted by label name
  double value = 0;                           // of a counter, gauge or untyped sample
  const HistogramValue* histogram = nullptr;  // of a histogram sample
};

struct Family {
  std::string_view name;
  std::string_view help;
  MetricType type = MetricType::Untyped;
  std::span<const Sample> samples;  // sorted by label values
};

// The outcome of one gathering. Owns every text and sample its families point into, so it must
// outlive their use.
class Gathering {
 public:
  Gathering();
  // A handle on `storage`; for the module itself.
  explicit Gathering(std::unique_ptr<GatherStorage> storage);
  Gathering(Gathering&&) noexcept;
  Gathering& operator=(Gathering&&) noexcept;
  ~Gathering();

  const std::vector<Family>& families() const;
  // The rejections of this gathering, in the order the samples arrived; empty when all is well.
  const std::vector<std::string>& errors() const;

  // The storage behind the gathering, or none; for the module itself.
  GatherStorage* storage() const { return storage_.get(); }

 private:
  // Lets go of the storage, back to the pool it came from when it came from one.
  void LetGo() noexcept;

  std::unique_ptr<GatherStorage> storage_;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Adds a collector after checking its descriptors. Returns an empty text on success, else
  // why the collector was refused (an invalid name, or a family another collector already
  // describes differently or identically).
  std::string Register(std::shared_ptr<Collector> collector);

  // Runs every collector in registration order and returns the checked, sorted families.
  Gathering Gather() const;

  // The collectors registered, in registration order. A collector is never removed: each lives
  // as long as the registry.
  std::vector<const Collector*> Collectors() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::shared_ptr<Collector>> collectors_;
  std::vector<std::vector<const Desc*>> descriptors_;  // per collector, as described
};

// The process-wide registry. Created on first use, already holding the process collector and
// the collector of the exporter's own statistics.
Registry& DefaultRegistry();

}  // namespace metrics
