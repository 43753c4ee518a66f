// A gathering at rest: between scrapes, a collector's last gathering is held in a compact form,
// what the next gathering of the same collector is compared with, and all it needs to take the
// samples up again (see GatherStorage::Rest and GatherStorage::Wake).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/mapped_memory.hpp"
#include "metrics/collector.hpp"

namespace metrics {

// Label names follow from the descriptor; label values are offsets into one run of texts, a
// value that the gathering stored once (see GatherStorage::lastValues) stored once here too.
struct RestingSamples {
  struct Label {
    std::uint32_t offset;
    std::uint32_t size;
  };
  // By arrival: the descriptor of each sample, and its value's bits or, for a histogram, its
  // place in `histograms`.
  std::vector<const Desc*, MappedAllocator<const Desc*>> descOf;
  std::vector<std::uint64_t, MappedAllocator<std::uint64_t>> values;
  // The label values of every sample, one after the other, each sample's in label-name order.
  std::vector<Label, MappedAllocator<Label>> labels;
  MappedBytes texts;
  std::vector<HistogramValue> histograms;  // their spans point into the two below
  std::vector<double> bounds;
  std::vector<std::uint64_t> counts;

  std::size_t size() const { return values.size(); }
  // Never a null pointer, as the arena's texts: they go to memcpy.
  std::string_view Text(const Label& label) const {
    return label.size == 0 ? std::string_view("", 0) : texts.view().substr(label.offset, label.size);
  }
  // The memory held.
  std::size_t Bytes() const;
  // Points each histogram's spans at its buckets in `bounds` and `counts`, once they stay where
  // they are.
  void PlaceBuckets();
};

// How much of a rest the samples taken up from it (its first `samples`) take: its labels,
// texts and histograms up to these.
struct WokenPart {
  std::uint32_t samples = 0;
  std::size_t labels = 0;
  std::size_t texts = 0;
  std::size_t histograms = 0;
};

}  // namespace metrics
