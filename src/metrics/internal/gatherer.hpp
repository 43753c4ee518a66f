// The gatherer: the sink a gathering's collectors send their samples to. It checks each sample
// (see sample_checks.hpp), copies the accepted ones into the gathering's storage with their
// sort keys, and once the collectors are done sorts them (or checks the order they came in
// last time, see SampleOrder), drops repeated label sets and makes the families.
//
// Gathering again from the first change: given a recorded gathering to compare with, it first
// only compares what it is sent with what the gathering holds (see regather.cpp); at the first
// sample that differs it takes the gathering up from there, the samples before kept as they
// are, and goes on as if it had kept every sample sent so far.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gather_from.hpp"
#include "internal/gather_storage.hpp"
#include "metrics/collector.hpp"

namespace metrics {

class Gatherer final : public SampleSink {
 public:
  // Gathers into `storage`, which holds nothing gathered; with `compare`, into the recorded
  // gathering it holds, which stays as it is for as long as the samples sent are those it holds.
  explicit Gatherer(GatherStorage& storage, bool compare = false);

  void Send(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
            double value) override;
  void SendHistogram(const Desc& desc, std::span<const std::string_view> labelValues,
                     const HistogramValue& value) override;

  // Sorts (or checks `order`, see SampleOrder), removes repeated label sets and hands the
  // families and errors to the storage.
  void Finish(SampleOrder* order);
  // Whether the comparison held to the end: the storage holds what was sent, as it was.
  bool Unchanged() const { return unchanged_; }

  // A resting gathering made whole again: its families as they were before it rested.
  static void WakeWhole(GatherStorage& storage, SampleOrder* order);

 private:
  void Reject(std::uint32_t arrival, std::string text) { errors_.emplace_back(arrival, std::move(text)); }
  DescState& StateOf(const Desc& desc);
  void Prepare(const Desc& desc, DescState& state);
  KeyedSample& Keep(std::uint32_t arrival, const Desc& desc, DescState& state, MetricType type,
                    std::span<const std::string_view> labelValues);
  const HistogramValue* CopyHistogram(const HistogramValue& value);
  // The families ranked by name, each sample's group set to its family's rank.
  std::vector<FamilyState*> RankFamilies();
  void FindNamesTakenByHistograms();
  void SortInto(const std::vector<FamilyState*>& byName, SampleOrder* order, bool numbered);
  bool KeepInOrder(const std::vector<FamilyState*>& byName, std::span<const std::uint32_t> sorted);
  void KeepSample(const KeyedSample& s, const FamilyState& family, bool repeated);
  void RejectTakenFamily(const FamilyState& family, std::size_t first, std::span<const std::uint32_t> sorted);

  // Gathering again (regather.cpp): the comparison with what the storage holds, and the
  // taking up from the first sample that differs.
  template <class SameValue>
  bool Matches(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
               SameValue sameValue);
  // The state of a descriptor held, when its texts are still those it had then.
  const DescState* CheckedState(const Desc& desc) {
    if (DescState* known = recent_.Find(&desc)) return known;
    return CheckState(desc);
  }
  const DescState* CheckState(const Desc& desc);
  bool Resting() const { return storage_.phase == Phase::Resting; }
  std::size_t HeldCount() const { return Resting() ? storage_.rest.size() : storage_.samples.size(); }
  // The value held at `at`, and the histogram: the family's type tells which one it has.
  double HeldValue(std::uint32_t at) const {
    return Resting() ? std::bit_cast<double>(storage_.rest.values[at]) : storage_.samples[at].value;
  }
  const HistogramValue* HeldHistogram(std::uint32_t at) const {
    return Resting() ? &storage_.rest.histograms[storage_.rest.values[at]] : storage_.samples[at].histogram;
  }
  bool SameHeldLabels(std::uint32_t at, const DescState& state,
                      std::span<const std::string_view> labelValues) const {
    if (Resting()) return SameRestingLabels(state, labelValues);
    const KeyedSample& s = storage_.samples[at];
    for (std::size_t i = 0; i < state.order.size(); ++i) {
      if (!SameText(s.labels[i].value, labelValues[state.order[i]])) return false;
    }
    return true;
  }
  bool SameRestingLabels(const DescState& state, std::span<const std::string_view> labelValues) const {
    const RestingSamples& rest = storage_.rest;
    const RestingSamples::Label* held = rest.labels.data() + restingLabel_;
    const char* texts = rest.texts.view().data();
    for (std::size_t i = 0; i < state.order.size(); ++i) {
      const std::string_view value = labelValues[state.order[i]];
      if (held[i].size != value.size()) return false;
      if (value.empty()) continue;
      if (!SameText({texts + held[i].offset, held[i].size}, value)) return false;
    }
    return true;
  }
  void TakeUpAt(std::uint32_t at);
  void RankByIndex(std::uint32_t at);

  GatherStorage& storage_;
  std::uint32_t arrivals_ = 0;
  // While true, the samples sent are compared with those held, which stay as they are.
  bool checking_ = false;
  std::size_t restingLabel_ = 0;  // while resting: where the labels of the sample compared start
  bool unchanged_ = false;        // the check held to the end
  std::uint64_t checkNumber_ = 0;
  RecentStates recent_;
  std::vector<std::pair<std::uint32_t, std::string>> errors_;
};

// In check mode: whether the sample sent is the one held at its place (the same descriptor,
// unchanged since, type, label values, and value as `sameValue` tells of the place); if so it
// is counted and nothing else is done. If not, the gathering takes up from that place.
template <class SameValue>
bool Gatherer::Matches(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
                       SameValue sameValue) {
  const std::uint32_t at = arrivals_;
  const bool resting = Resting();
  if (at < HeldCount() && (resting ? storage_.rest.descOf[at] : storage_.descOf[at]) == &desc) {
    const DescState* state = CheckedState(desc);
    if (state != nullptr && state->family->type == type && state->order.size() == labelValues.size() &&
        sameValue(at) && SameHeldLabels(at, *state, labelValues)) {
      ++arrivals_;
      restingLabel_ += resting ? labelValues.size() : 0;
      return true;
    }
  }
  TakeUpAt(at);
  return false;
}

}  // namespace metrics
