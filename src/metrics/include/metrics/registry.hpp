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
// collectors; any number of gatherings may run at once.
//
// The metrics page is gathered by the module's exposition handler: the same families, except
// that those of collectors whose change version has not moved come as they were kept from an
// earlier page, already encoded.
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

class KeptFamilies;
class PageGathering;
struct GatherScratch;
// Hands a gathering's working storage back for the next gathering instead of freeing it.
struct ScratchRecycler {
  void operator()(GatherScratch* scratch) const;
};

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
  Gathering(Gathering&&) noexcept;
  Gathering& operator=(Gathering&&) noexcept;
  ~Gathering();

  const std::vector<Family>& families() const { return families_; }
  // The rejections of this gathering, in the order the samples arrived; empty when all is well.
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  friend class Gatherer;
  std::unique_ptr<GatherScratch, ScratchRecycler> scratch_;
  std::vector<Family> families_;
  std::vector<std::string> errors_;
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

 private:
  // Gathers the page from the collectors and the families kept for them.
  friend class PageGathering;

  mutable std::shared_mutex mutex_;
  std::vector<std::shared_ptr<Collector>> collectors_;
  std::vector<std::vector<const Desc*>> descriptors_;  // per collector, as described
  std::vector<std::unique_ptr<KeptFamilies>> kept_;    // per collector
};

// The process-wide registry. Created on first use, already holding the process collector and
// the collector of the exporter's own statistics.
Registry& DefaultRegistry();

}  // namespace metrics
