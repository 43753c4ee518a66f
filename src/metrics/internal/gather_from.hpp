// The gathering itself, for the registry and the kept families: run collectors, check and
// sort what they send.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "metrics/collector.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// The order in which a collector's samples came out of its last gathering: their arrival
// numbers, sorted. A collector that sends the same series in the same order as before (its
// values may have moved) comes out in that order again; a gathering given it checks it in one
// pass instead of sorting, and sorts only when the check fails. Either way it leaves the order
// it found (or an empty one when samples were rejected as they came).
using SampleOrder = std::vector<std::uint32_t>;

// Runs the collectors in the order given and returns their checked, sorted families; with
// `order`, as described above.
Gathering GatherFrom(std::span<const Collector* const> collectors, SampleOrder* order = nullptr);

// The same, into `out`: the storage of the gathering it held before is reused, what it held
// dropped.
void GatherInto(Gathering& out, std::span<const Collector* const> collectors, SampleOrder* order);

// A gathering given an order (see SampleOrder) that found it still sorted and kept every sample
// is recorded.
bool IsRecorded(const Gathering& gathering);
// Whether the gathering's storage has grown past what is held between gatherings.
bool TooLargeToKeep(const Gathering& gathering);
// Gathers the collector again into `record`, with `order` as GatherFrom. When `record` is
// recorded and the collector sends the very same samples in the same order (descriptors,
// label values, value bits), it is left as it was and the result is true: a gathering would
// give the families it holds. Otherwise `record` becomes the new gathering, reusing the
// samples it held up to the first that differs, and the result is false.
bool Regather(Gathering& record, const Collector& collector, SampleOrder* order);

// Makes a gathering rest between scrapes when it kept every sample sent, without rejections: its
// samples go into a compact form and its storage back to the system, and it is then recorded
// (a later Regather compares with it, and takes up the samples again from the first that
// differs). Its families are gone until WakeWhole; any other gathering is left as it is.
void Rest(Gathering& gathering);
// A resting gathering given its families again, as they were; `order` as for GatherFrom.
// Nothing for one that is not resting.
void WakeWhole(Gathering& gathering, SampleOrder* order);

// Lives as long as a page (its gathering and its writing). The storage that gatherings give up
// as they rest is kept meanwhile for the next gatherings to fill, rather than mapped afresh;
// when the last page ends, large storage is kept only up to half of what the gatherings at
// rest leave of the most storage one gathering has filled (holding one gathering's whole
// storage for the next is what it used to cost), and the rest goes back to the system.
class PageStorageScope {
 public:
  PageStorageScope();
  ~PageStorageScope();
  PageStorageScope(PageStorageScope&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  PageStorageScope& operator=(PageStorageScope&&) = delete;

 private:
  bool active_ = true;
};

// The bytes a gathering holds for its samples, whole or at rest. For tests.
std::size_t HeldBytes(const Gathering& gathering);
// What the process holds for gatherings (see PageStorageScope). For tests.
struct StorageFigures {
  std::size_t idle = 0;       // storage held for later gatherings
  std::size_t idleLarge = 0;  // of which in pieces over what a small gathering needs
  std::size_t resting = 0;    // gatherings at rest
  std::size_t largest = 0;    // the most storage one gathering has filled
};
StorageFigures CurrentStorageFigures();

// Why a descriptor cannot be used, or an empty text.
std::string DescError(const Desc& desc);

}  // namespace metrics
