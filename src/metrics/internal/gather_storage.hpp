// The storage of a gathering: what it has learnt of the families and descriptors it was sent,
// the buffers it keeps its samples in, its phase and its outcome. A Gathering is a handle on
// one; a collector's last gathering keeps its storage (at rest between scrapes) so that the
// next one can be compared with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/arena.hpp"
#include "internal/mapped_memory.hpp"
#include "internal/resting_samples.hpp"
#include "internal/sample_key.hpp"
#include "metrics/registry.hpp"

namespace metrics {

class StoragePool;

struct FamilyState {
  std::string_view name;  // the key it is kept under
  std::string_view help;
  MetricType type = MetricType::Untyped;
  bool started = false;  // help and type are those of the first accepted sample
  std::uint32_t index = 0;
  std::uint32_t firstArrival = 0;  // of that sample
  // The histogram family whose `_bucket`, `_sum` or `_count` series this family's name takes,
  // when there is one: then none of its samples is kept.
  std::string_view takenFrom;
};

// What a descriptor needs at each sample, worked out when it is first seen in a gathering.
struct DescState {
  FamilyState* family = nullptr;
  // The descriptor's texts as they were then: one at the same address later is compared with
  // them before a gathering takes it for the same (see Gatherer::CheckedState).
  std::string name, help;
  std::vector<std::string> labelNames;
  std::uint64_t checkedBy = 0;       // the last comparison that found them unchanged
  std::string error;                 // non-empty when the descriptor itself is unusable
  std::vector<std::uint32_t> order;  // label positions in label-name order
  std::vector<std::string_view> sortedNames;
  // Where the gathering remembers the last value copied for each label, in label-name order
  // (see GatherStorage::lastValues).
  std::vector<std::uint32_t> valueSlots;
  bool namesLe = false;  // a label "le", which a histogram's buckets use
};

// Where a gathering stands.
enum class Phase : std::uint8_t {
  Open,      // being gathered, or gathered with rejections: nothing below holds
  Sorted,    // every sample sent was kept, without rejections, and sorted: it can rest (each
             // sample knows its arrival), though it cannot be compared with as it is
  Recorded,  // every sample kept lies in `samples` in the order it arrived: the next gathering
             // of the same collector is compared with it
  Resting,   // recorded, and at rest: its samples in `rest`, its buffers empty
};

struct GatherStorage {
  explicit GatherStorage(StoragePool* home = nullptr) : pool(home) {}
  GatherStorage(const GatherStorage&) = delete;
  GatherStorage& operator=(const GatherStorage&) = delete;

  // Where the buffers come from and go back to; none for a gathering of its own.
  StoragePool* const pool;

  // The buffers: the label texts, the samples as they arrive (each with its key), the
  // descriptor of each by arrival, and the samples of `families`, family after family (their
  // spans point into it).
  Arena arena;
  GatherVector<KeyedSample> samples;
  GatherVector<const Desc*> descOf;
  GatherVector<Sample> familySamples;

  // The families and descriptors seen, kept with the samples so that a later gathering can
  // take up where the samples it is sent stop being those it holds.
  std::unordered_map<std::string, FamilyState> familyStates;
  std::unordered_map<const Desc*, DescState> descStates;
  // The last value copied for each label name, whatever the descriptor: a value that repeats
  // from one sample to the next (a status, a kind, a tenant; a firewall's name and serial in
  // each of its families) is stored once, and sorting then tells it equal by its address.
  std::unordered_map<std::string, std::uint32_t> valueSlots;
  std::vector<std::string_view> lastValues;

  Phase phase = Phase::Open;
  // The number of the last comparison with the gathering (see DescState::checkedBy).
  std::uint64_t comparisons = 0;
  RestingSamples rest;
  // The rest the samples were taken up from, where their label texts and histograms still
  // are; let go once the gathering rests again.
  RestingSamples woken;
  WokenPart wokenPart;

  // The outcome.
  std::vector<Family> families;
  std::vector<std::string> errors;

  // The memory of the buffers (those in huge pages counted whole), and of everything held (the
  // buffers and the samples at rest).
  std::size_t BufferBytes() const;
  std::size_t HeldBytes() const;
  // Forgets everything gathered; the buffers keep their room.
  void Clear();
  // Forgets what the buffers hold, keeping their room.
  void EmptyBuffers();
  void SwapBuffers(GatherStorage& other);

  // Makes a gathering that kept every sample, without rejections, rest: its samples are copied
  // into the compact form, in the order they arrived, and its buffers go back to its pool. The
  // samples it took up from its last rest are that rest's already: the rest is kept up to
  // them, and only the samples after them are copied. Any other gathering is left as it is.
  void Rest();
  // Takes the first `at` samples of the resting gathering up again as samples in the buffers
  // (taken from the pool), their label texts and histograms left where the rest holds them
  // (which is kept, as `woken`, until the gathering rests again).
  void Wake(std::uint32_t at);
};

// The states of the last few descriptors seen: collectors often take turns between a few (a
// firewall's families one after the other), which a single last one would miss.
class RecentStates {
 public:
  DescState* Find(const Desc* desc) const {
    for (const Entry& entry : entries_) {
      if (entry.desc == desc) return entry.state;
    }
    return nullptr;
  }
  void Remember(const Desc* desc, DescState* state) {
    entries_[next_++ % std::size(entries_)] = {desc, state};
  }
  void Forget() {
    for (Entry& entry : entries_) entry = {};
  }
  // The state of a descriptor the gathering holds, remembered from now on.
  DescState& Of(const Desc* desc, std::unordered_map<const Desc*, DescState>& states) {
    if (DescState* known = Find(desc)) return *known;
    DescState& state = states.at(desc);
    Remember(desc, &state);
    return state;
  }

 private:
  struct Entry {
    const Desc* desc = nullptr;
    DescState* state = nullptr;
  };
  Entry entries_[4];
  std::size_t next_ = 0;
};

}  // namespace metrics
