// Gathering again from the first change: the gatherer's comparison of what it is sent with
// the recorded gathering it holds (whole or at rest), and the taking up from the first sample
// that differs.
#include <algorithm>

#include "internal/gatherer.hpp"

namespace metrics {

const DescState* Gatherer::CheckState(const Desc& desc) {
  auto it = storage_.descStates.find(&desc);
  if (it == storage_.descStates.end()) return nullptr;
  DescState& state = it->second;
  if (state.checkedBy != checkNumber_ && state.name == desc.name && state.help == desc.help &&
      state.labelNames == desc.labelNames) {
    state.checkedBy = checkNumber_;
  }
  if (state.checkedBy != checkNumber_) return nullptr;
  recent_.Remember(&desc, &state);
  return &state;
}

// Ends check mode at the sample `at`: the samples before it are kept as they are held, those
// from it on (and what the arena holds for them) are dropped, with whatever the gathering
// learnt from them, so that it goes on as if it had kept every sample sent so far.
void Gatherer::TakeUpAt(std::uint32_t at) {
  checking_ = false;
  auto& samples = storage_.samples;
  const bool woken = storage_.phase == Phase::Resting;
  if (woken) {
    storage_.Wake(at);
  } else {
    // Each sample's labels are the first thing the arena holds for it.
    if (at < samples.size()) storage_.arena.RollBackTo(samples[at].labels);
    samples.resize(at);
    storage_.descOf.resize(at);
  }
  storage_.familySamples.clear();
  storage_.phase = Phase::Open;
  storage_.families.clear();
  storage_.errors.clear();
  // Descriptors not seen unchanged yet are worked out again when they come.
  std::erase_if(storage_.descStates,
                [&](const auto& entry) { return entry.second.checkedBy != checkNumber_; });
  recent_.Forget();
  std::fill(storage_.lastValues.begin(), storage_.lastValues.end(), std::string_view());
  for (auto& [name, family] : storage_.familyStates) {
    if (family.started && family.firstArrival >= at) family.started = false;
    family.takenFrom = {};
  }
  if (!woken) RankByIndex(at);  // Wake gave them their index
}

// Finish ranked the families by name in the samples' group: back to their index.
void Gatherer::RankByIndex(std::uint32_t at) {
  const Desc* last = nullptr;
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < at; ++i) {
    if (storage_.descOf[i] != last) {
      last = storage_.descOf[i];
      index = storage_.descStates.at(last).family->index;
    }
    storage_.samples[i].group = index << 8 | storage_.samples[i].labelCount();
  }
}

void Gatherer::WakeWhole(GatherStorage& storage, SampleOrder* order) {
  if (storage.phase != Phase::Resting) return;
  Gatherer gatherer(storage, true);
  for (auto& [desc, state] : storage.descStates) state.checkedBy = gatherer.checkNumber_;
  gatherer.arrivals_ = static_cast<std::uint32_t>(storage.rest.size());
  gatherer.TakeUpAt(gatherer.arrivals_);
  gatherer.Finish(order);
}

}  // namespace metrics
