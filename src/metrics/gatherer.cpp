/*
 * Checks the samples collectors send and turns them into sorted families inside a GatherStorage.
 * Send and SendHistogram look up the state of the sample's descriptor, then either copy the sample
 * with its sort key or record an error under its arrival number. Finish comes after the last
 * sample: it ranks the families, puts the samples in order, and builds the families as spans over
 * them. When comparing, a sample that matches what the storage already holds is passed over
 * without a copy.
 */
#include "internal/gatherer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "internal/names.hpp"
#include "internal/sample_checks.hpp"

namespace metrics {

// A comparing gatherer takes the storage's next comparison number and any other takes 0; Prepare
// stamps it on the states it fills.
Gatherer::Gatherer(GatherStorage& storage, bool compare)
    : storage_(storage), checking_(compare), checkNumber_(compare ? ++storage.comparisons : 0) {}

void Gatherer::Send(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
                    double value) {
  // Values are compared by their bits, so a NaN matches the same NaN while 0.0 and -0.0 differ. A
  // histogram type never matches here and goes on to be rejected below.
  if (checking_ && Matches(desc, type, labelValues, [&](std::uint32_t at) {
        return type != MetricType::Histogram &&
               std::bit_cast<std::uint64_t>(HeldValue(at)) == std::bit_cast<std::uint64_t>(value);
      })) {
    return;
  }
  // The number is taken before the checks, so a rejected sample uses one up too. Finish relies on
  // this to put errors in order and to tell whether every sample was kept.
  const std::uint32_t arrival = arrivals_++;
  DescState& state = StateOf(desc);
  if (type == MetricType::Histogram) return Reject(arrival, ValueForHistogramError(desc));
  if (std::string why = SampleError(desc, state, type, labelValues); !why.empty()) {
    return Reject(arrival, std::move(why));
  }
  Keep(arrival, desc, state, type, labelValues).value = value;
}

namespace {

bool SameHistogram(const HistogramValue& a, const HistogramValue& b) {
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  // The sizes are compared first because std::equal, given only the start of the second range,
  // reads as many elements there as the first range has.
  return a.count == b.count && bits(a.sum) == bits(b.sum) && a.upperBounds.size() == b.upperBounds.size() &&
         a.cumulativeCounts.size() == b.cumulativeCounts.size() &&
         std::equal(a.upperBounds.begin(), a.upperBounds.end(), b.upperBounds.begin(),
                    [&](double x, double y) { return bits(x) == bits(y); }) &&
         std::equal(a.cumulativeCounts.begin(), a.cumulativeCounts.end(), b.cumulativeCounts.begin());
}

}  // namespace

void Gatherer::SendHistogram(const Desc& desc, std::span<const std::string_view> labelValues,
                             const HistogramValue& value) {
  if (checking_ && Matches(desc, MetricType::Histogram, labelValues,
                           [&](std::uint32_t at) { return SameHistogram(*HeldHistogram(at), value); })) {
    return;
  }
  const std::uint32_t arrival = arrivals_++;
  DescState& state = StateOf(desc);
  std::string why = SampleError(desc, state, MetricType::Histogram, labelValues);
  if (why.empty()) why = HistogramError(desc, state, value);
  if (!why.empty()) return Reject(arrival, std::move(why));
  // The right side of an assignment is evaluated first, so the histogram's copy enters the arena
  // before the sample's labels.
  Keep(arrival, desc, state, MetricType::Histogram, labelValues).histogram = CopyHistogram(value);
}

void Gatherer::Finish(SampleOrder* order) {
  if (checking_) {
    // Every held sample was matched and none is left over, so the families built earlier stand as
    // they are.
    if (arrivals_ == HeldCount()) {
      unchanged_ = true;
      return;
    }
    TakeUpAt(arrivals_);  // fewer samples than before
  }
  // This must come before KeepInOrder, which leaves out the families marked here.
  FindNamesTakenByHistograms();
  const std::vector<FamilyState*> byName = RankFamilies();
  // Without rejections, every sample that arrived is kept, at the place of its arrival.
  const bool numbered = errors_.empty() && storage_.samples.size() == arrivals_;
  // The entries of `order` are arrival numbers used as places in `samples`, which works only while
  // each sample lies at the place of its arrival.
  const bool ordered = order != nullptr && numbered && order->size() == storage_.samples.size();
  // The order found last time is checked as the samples are kept; when it fails, what was
  // kept is dropped and the samples are sorted.
  const bool inOrder = ordered && KeepInOrder(byName, *order);
  if (!inOrder) {
    // The failed attempt may have rejected repeated samples or taken families already; SortInto
    // will find them again, and they would be reported twice.
    if (ordered) errors_.clear();  // there were none before
    SortInto(byName, order, numbered);
  }
  const bool clean = errors_.empty();
  // Recorded leaves the samples in arrival order, with only the families following `order`; Sorted
  // means the samples themselves were moved. Any error gives Open.
  storage_.phase = inOrder && clean                ? Phase::Recorded
                   : !inOrder && numbered && clean ? Phase::Sorted
                                                   : Phase::Open;
  // Repeats and taken names are found in family order, so the errors need sorting by arrival.
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [arrival, text] : errors_) storage_.errors.push_back(std::move(text));
}

std::vector<FamilyState*> Gatherer::RankFamilies() {
  // Rank the families by name and sort every sample at once, by family rank first.
  std::vector<FamilyState*> byName;
  byName.reserve(storage_.familyStates.size());
  for (auto& [name, family] : storage_.familyStates) byName.push_back(&family);
  std::sort(byName.begin(), byName.end(),
            [](const FamilyState* a, const FamilyState* b) { return a->name < b->name; });
  // Maps a family's index to its place by name: if "b" came first (index 0) and "a" second (index
  // 1), rank is {1, 0}.
  std::vector<std::uint32_t> rank(byName.size());
  for (std::uint32_t r = 0; r < byName.size(); ++r) rank[byName[r]->index] = r;
  // The low 8 bits hold the label count, so rank 3 with 2 labels gives 770, and comparing groups
  // puts family first, then fewer labels. From here family() is a place in byName, no longer an
  // index, so this must not run twice over the same samples.
  for (KeyedSample& s : storage_.samples) s.group = rank[s.family()] << 8 | s.labelCount();
  return byName;
}

void Gatherer::SortInto(const std::vector<FamilyState*>& byName, SampleOrder* order, bool numbered) {
  auto& samples = storage_.samples;
  storage_.families.clear();
  storage_.familySamples.clear();
  std::sort(samples.begin(), samples.end(),
            [](const KeyedSample& a, const KeyedSample& b) { return SampleLess(a, b); });
  // Records the arrivals in sorted order for the next gathering, such as {2, 0, 1} when the third
  // sample sorts first. If samples were rejected, the order stays empty.
  if (order != nullptr) {
    order->clear();
    if (numbered) {
      order->reserve(samples.size());
      for (const KeyedSample& s : samples) order->push_back(s.arrival);
    }
  }
  // The empty span means the samples are read as they lie; only a given order can fail, so the
  // result needs no check.
  KeepInOrder(byName, {});
}

bool Gatherer::KeepInOrder(const std::vector<FamilyState*>& byName, std::span<const std::uint32_t> sorted) {
  const auto& samples = storage_.samples;
  const std::size_t n = samples.size();
  auto at = [&](std::size_t i) -> const KeyedSample& {
    return sorted.empty() ? samples[i] : samples[sorted[i]];
  };
  storage_.familySamples.reserve(n);  // the families' spans point into it: it must not move
  std::size_t runStart = 0;           // first sample of the family with the same label values
  bool tied = false;                  // whether the last check had to look past the samples' prefixes
  for (std::size_t i = 0; i < n; ++i) {
    if (!sorted.empty()) {
      // The samples are read at random: ask ahead for them, and, where neighbours have the
      // same first bytes (the check then reads their labels), for their labels too.
      constexpr std::size_t kAhead = 8;
      // Labels are fetched at half the distance because their address is read from the sample
      // itself: at i = 10 this asks for the sample at place 18 and the labels of the one at 14.
      if (i + kAhead < n && sorted[i + kAhead] < n) __builtin_prefetch(&samples[sorted[i + kAhead]]);
      if (tied && i + kAhead / 2 < n && sorted[i + kAhead / 2] < n) {
        __builtin_prefetch(samples[sorted[i + kAhead / 2]].labels);
      }
      // Each entry must be in range and strictly greater than the one before. A repeated entry
      // fails that test, so n entries that pass name every sample exactly once.
      if (sorted[i] >= n) return false;
      if (i > 0 && !SampleLess(at(i - 1), at(i), tied)) return false;
    }
    const KeyedSample& s = at(i);
    const FamilyState& family = *byName[s.family()];
    const bool firstOfFamily = i == 0 || at(i - 1).family() != s.family();
    if (!family.takenFrom.empty()) {
      if (firstOfFamily) RejectTakenFamily(family, i, sorted);
      continue;
    }
    if (firstOfFamily) storage_.families.push_back({family.name, family.help, family.type, {}});
    // Descriptors of one family may name different labels, so equal values alone are no repeat.
    // Each sample is compared with all earlier ones of its run: after a="x" and b="x", another
    // a="x" is caught against the first.
    if (i == 0 || !SameFamilyAndValues(at(i - 1), s)) runStart = i;
    bool repeated = false;
    for (std::size_t j = runStart; j < i && !repeated; ++j) repeated = SameLabelNames(at(j), s);
    KeepSample(s, family, repeated);
  }
  return true;
}

void Gatherer::KeepSample(const KeyedSample& s, const FamilyState& family, bool repeated) {
  Sample sample{{s.labels, s.labelCount()}, 0, nullptr};
  if (family.type == MetricType::Histogram) {
    sample.histogram = s.histogram;
  } else {
    sample.value = s.value;
  }
  if (repeated) return Reject(s.arrival, RepeatedSampleError(family, sample));
  auto& kept = storage_.familySamples;
  kept.push_back(sample);
  Family& current = storage_.families.back();
  // The first kept sample fixes where the span starts and later ones lengthen it. This works
  // because a family's samples are kept one after another and rejected ones are never pushed.
  current.samples = {current.samples.empty() ? &kept.back() : current.samples.data(),
                     current.samples.size() + 1};
}

// One error for a family that takes a histogram's series name, placed where its earliest
// sample arrived; `first` is its first place in the order `sorted` (or as the samples lie).
void Gatherer::RejectTakenFamily(const FamilyState& family, std::size_t first,
                                 std::span<const std::uint32_t> sorted) {
  const auto& samples = storage_.samples;
  const std::size_t n = samples.size();
  auto at = [&](std::size_t i) -> const KeyedSample& {
    return sorted.empty() ? samples[i] : samples[sorted[i]];
  };
  const std::uint32_t familyIndex = at(first).family();
  std::uint32_t earliest = at(first).arrival;
  // The walk runs ahead of KeepInOrder's own range check, so it tests each entry before reading
  // the sample.
  for (std::size_t j = first; j < n && (sorted.empty() || sorted[j] < n) && at(j).family() == familyIndex;
       ++j) {
    earliest = std::min(earliest, at(j).arrival);
  }
  Reject(earliest, TakenNameError(family));
}

// Copies the accepted sample's labels and gives it a place among the samples, for the caller
// to set its value.
KeyedSample& Gatherer::Keep(std::uint32_t arrival, const Desc& desc, DescState& state, MetricType type,
                            std::span<const std::string_view> labelValues) {
  FamilyState& family = *state.family;
  Arena& arena = storage_.arena;
  auto count = static_cast<std::uint32_t>(labelValues.size());
  LabelPair* labels = arena.AllocateArray<LabelPair>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    labels[i].name = state.sortedNames[i];
    // `order` leads from the sorted place to the descriptor's: with labels {"zone", "app"} it is
    // {1, 0}, and the values {"eu", "web"} are stored as "web", "eu".
    const std::string_view value = labelValues[state.order[i]];
    std::string_view& last = storage_.lastValues[state.valueSlots[i]];
    // A value equal to the last one under the same label name shares its text. An empty value goes
    // to Copy instead, since a fresh slot is a null view and the label would take over its null
    // pointer.
    if (!value.empty() && SameText(value, last)) {
      labels[i].value = last;
    } else {
      last = labels[i].value = arena.Copy(value);
    }
  }
  // The first accepted sample settles the family's type and help.
  if (!family.started) {
    family.started = true;
    family.type = type;
    family.help = state.help;
    family.firstArrival = arrival;
  }
  // descOf grows in step with samples, so the same place in both belongs to one sample.
  storage_.descOf.push_back(&desc);
  KeyedSample& sample = storage_.samples.emplace_back();
  SortPrefix(labels, count, sample.prefix);
  sample.labels = labels;
  sample.arrival = arrival;
  // Holds the family's index until RankFamilies replaces it with the rank. The returned reference
  // lasts only until samples grows again, so the caller sets the value at once.
  sample.group = family.index << 8 | count;
  return sample;
}

const HistogramValue* Gatherer::CopyHistogram(const HistogramValue& value) {
  Arena& arena = storage_.arena;
  // The bounds decide how many counts are read, so there must be at least as many counts;
  // SendHistogram calls HistogramError first.
  const std::size_t n = value.upperBounds.size();
  double* bounds = arena.AllocateArray<double>(n);
  std::uint64_t* counts = arena.AllocateArray<std::uint64_t>(n);
  if (n > 0) {
    std::memcpy(bounds, value.upperBounds.data(), n * sizeof(double));
    std::memcpy(counts, value.cumulativeCounts.data(), n * sizeof(std::uint64_t));
  }
  return new (arena.AllocateArray<HistogramValue>(1))
      HistogramValue{{bounds, n}, {counts, n}, value.count, value.sum};
}

// Marks every family whose name is that of a series of a histogram family.
void Gatherer::FindNamesTakenByHistograms() {
  auto& families = storage_.familyStates;
  for (auto& [name, family] : families) {
    if (!family.started) continue;
    for (std::string_view suffix : kHistogramSuffixes) {
      if (!name.ends_with(suffix)) continue;
      // For "rpc_count" and the suffix "_count" this looks up "rpc", which matters only if it has
      // samples and is a histogram.
      auto base = families.find(name.substr(0, name.size() - suffix.size()));
      if (base != families.end() && base->second.started && base->second.type == MetricType::Histogram) {
        family.takenFrom = base->second.name;
      }
    }
  }
}

DescState& Gatherer::StateOf(const Desc& desc) {
  if (DescState* known = recent_.Find(&desc)) return *known;
  // States are keyed by the descriptor's address, so two descriptors of the same name get a state
  // each but share one family.
  auto [it, fresh] = storage_.descStates.try_emplace(&desc);
  DescState& state = it->second;
  if (fresh) Prepare(desc, state);
  recent_.Remember(&desc, &state);
  return state;
}

// The texts are copied into the state and the family, not the arena: they outlive the
// samples a later gathering drops (see TakeUpAt).
void Gatherer::Prepare(const Desc& desc, DescState& state) {
  state.error = DescError(desc);
  state.name = desc.name;
  state.help = desc.help;
  state.labelNames = desc.labelNames;
  state.checkedBy = checkNumber_;
  auto& families = storage_.familyStates;
  auto [it, fresh] = families.try_emplace(desc.name);
  state.family = &it->second;
  if (fresh) {
    it->second.name = it->first;
    // Indexes run from 0 without gaps, as RankFamilies needs to use them as places in its rank
    // table.
    it->second.index = static_cast<std::uint32_t>(families.size() - 1);
  }
  // The group keeps 24 bits for the family beside the 8 of the label count, so 16777215 is the
  // highest index that fits.
  if (state.error.empty() && state.family->index >= (1u << 24)) state.error = "too many metric families";
  state.order.resize(desc.labelNames.size());
  for (std::uint32_t i = 0; i < state.order.size(); ++i) state.order[i] = i;
  std::sort(state.order.begin(), state.order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return desc.labelNames[a] < desc.labelNames[b]; });
  for (std::uint32_t i : state.order) {
    state.sortedNames.push_back(state.labelNames[i]);
    // Each distinct label name has one slot in lastValues, shared by all descriptors that use it;
    // a new name takes the place about to be added.
    auto [slot, added] = storage_.valueSlots.try_emplace(
        state.labelNames[i], static_cast<std::uint32_t>(storage_.lastValues.size()));
    if (added) storage_.lastValues.emplace_back();
    state.valueSlots.push_back(slot->second);
  }
  for (const std::string& label : desc.labelNames) state.namesLe = state.namesLe || label == "le";
}

}  // namespace metrics
