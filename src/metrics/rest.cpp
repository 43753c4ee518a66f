// The compact snapshot at rest: a gathering rests between scrapes (see RestingSamples) and is
// woken, whole or up to a sample, when the next gathering of its collector differs from it.
#include <bit>
#include <cstring>

#include "internal/gather_storage.hpp"
#include "internal/storage_pool.hpp"

namespace metrics {

std::size_t RestingSamples::Bytes() const {
  return descOf.capacity() * sizeof(const Desc*) + values.capacity() * sizeof(std::uint64_t) +
         labels.capacity() * sizeof(Label) + texts.capacity() +
         histograms.capacity() * sizeof(HistogramValue) + bounds.capacity() * sizeof(double) +
         counts.capacity() * sizeof(std::uint64_t);
}

void RestingSamples::PlaceBuckets() {
  std::size_t bucket = 0;
  for (HistogramValue& h : histograms) {
    const std::size_t size = h.upperBounds.size();
    h.upperBounds =
        size == 0 ? std::span<const double>() : std::span<const double>(bounds.data() + bucket, size);
    h.cumulativeCounts = size == 0 ? std::span<const std::uint64_t>()
                                   : std::span<const std::uint64_t>(counts.data() + bucket, size);
    bucket += size;
  }
}

namespace {

// Copies the samples of a gathering, from its `from`th by arrival on, after what `rest` holds.
class RestWriter {
 public:
  RestWriter(GatherStorage& storage, std::size_t from) : storage_(storage), from_(from) {
    // A sorted gathering is read through its samples' arrival numbers.
    if (storage.phase == Phase::Sorted) {
      byArrival_.resize(storage.samples.size());
      for (std::uint32_t i = 0; i < byArrival_.size(); ++i) byArrival_[storage.samples[i].arrival] = i;
    }
  }

  // Counts what the samples copied need; false when their texts could not be told apart by
  // 32-bit offsets after the `textsBefore` bytes the rest keeps.
  bool Count(std::size_t textsBefore) {
    for (std::size_t a = from_; a < storage_.samples.size(); ++a) {
      const KeyedSample& s = SampleAt(a);
      labels_ += s.labelCount();
      for (std::uint32_t l = 0; l < s.labelCount(); ++l) textBytes_ += s.labels[l].value.size();
      if (IsHistogram(a)) {
        ++histograms_;
        buckets_ += s.histogram->upperBounds.size();
      }
    }
    return textsBefore + textBytes_ <= UINT32_MAX;
  }

  void Reserve(RestingSamples& rest) const {
    rest.values.reserve(storage_.samples.size());
    rest.labels.reserve(rest.labels.size() + labels_);
    rest.histograms.reserve(rest.histograms.size() + histograms_);
    rest.bounds.reserve(rest.bounds.size() + buckets_);
    rest.counts.reserve(rest.counts.size() + buckets_);
  }

  void Copy(RestingSamples& rest) {
    // Room for every text the samples copied could need (only what is written becomes
    // resident): they are written in place, one after the other.
    const std::size_t textStart = rest.texts.size();
    std::size_t textEnd = textStart;
    // Where offset 0 of the texts is.
    char* texts = textBytes_ > 0 ? rest.texts.Reserve(textBytes_) - textStart : nullptr;
    for (std::size_t a = from_; a < storage_.samples.size(); ++a) {
      const KeyedSample& s = SampleAt(a);
      for (std::uint32_t l = 0; l < s.labelCount(); ++l) {
        rest.labels.push_back(TextLabel(s.labels[l].value, texts, textEnd));
      }
      if (IsHistogram(a)) {
        CopyHistogram(*s.histogram, rest);
      } else {
        rest.values.push_back(std::bit_cast<std::uint64_t>(s.value));
      }
    }
    rest.PlaceBuckets();
    rest.texts.Commit(textEnd - textStart);
    rest.texts.ShrinkToFit();
  }

 private:
  const KeyedSample& SampleAt(std::size_t arrival) const {
    return storage_.samples[byArrival_.empty() ? arrival : byArrival_[arrival]];
  }
  bool IsHistogram(std::size_t arrival) {
    return recent_.Of(storage_.descOf[arrival], storage_.descStates).family->type == MetricType::Histogram;
  }

  // The label of a value: a value stored once by the gathering is one text at one address, so
  // it is stored once here too, found by its address in a small table of those seen last.
  // Else it is written at `end` of the texts (`texts` points where offset 0 would be).
  RestingSamples::Label TextLabel(std::string_view value, char* texts, std::size_t& end) {
    Seen& entry = seen_[(reinterpret_cast<std::uintptr_t>(value.data()) >> 3) % seen_.size()];
    if (entry.data != value.data() || entry.label.size != value.size()) {
      entry = {value.data(), {static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(value.size())}};
      if (!value.empty()) std::memcpy(texts + end, value.data(), value.size());
      end += value.size();
    }
    return entry.label;
  }

  static void CopyHistogram(const HistogramValue& h, RestingSamples& rest) {
    rest.values.push_back(rest.histograms.size());
    // The spans are set once the buckets stay where they are (see PlaceBuckets); until then
    // the bounds' span only tells the number of buckets.
    rest.histograms.push_back(
        HistogramValue{{static_cast<const double*>(nullptr), h.upperBounds.size()}, {}, h.count, h.sum});
    rest.bounds.insert(rest.bounds.end(), h.upperBounds.begin(), h.upperBounds.end());
    rest.counts.insert(rest.counts.end(), h.cumulativeCounts.begin(), h.cumulativeCounts.end());
  }

  struct Seen {
    const char* data = nullptr;
    RestingSamples::Label label{};
  };

  GatherStorage& storage_;
  const std::size_t from_;
  std::vector<std::uint32_t> byArrival_;
  RecentStates recent_;
  std::vector<Seen> seen_ = std::vector<Seen>(1024);
  std::size_t labels_ = 0, textBytes_ = 0, histograms_ = 0, buckets_ = 0;
};

// The rest a gathering was woken from, kept up to what the samples taken up from it use.
RestingSamples KeepWokenPart(RestingSamples woken, const WokenPart& part) {
  RestingSamples rest = std::move(woken);
  rest.values.resize(part.samples);
  rest.labels.resize(part.labels);
  rest.texts.KeepFirst(part.texts);
  rest.histograms.resize(part.histograms);
  const std::size_t keptBuckets =
      rest.histograms.empty()
          ? 0
          : static_cast<std::size_t>(rest.histograms.back().upperBounds.data() - rest.bounds.data()) +
                rest.histograms.back().upperBounds.size();
  rest.bounds.resize(keptBuckets);
  rest.counts.resize(keptBuckets);
  return rest;
}

}  // namespace

void GatherStorage::Rest() {
  if (!errors.empty() || (phase != Phase::Recorded && phase != Phase::Sorted)) return;
  const std::uint32_t from = woken.size() > 0 ? wokenPart.samples : 0;
  RestWriter writer(*this, from);
  // Offsets are 32 bits: a gathering that could need more text than that stays as it is.
  if (!writer.Count(from > 0 ? wokenPart.texts : 0)) return;
  RestingSamples next = from > 0 ? KeepWokenPart(std::move(woken), wokenPart) : RestingSamples();
  writer.Reserve(next);
  writer.Copy(next);
  // Those taken up are the rest's already.
  next.descOf.resize(from);
  next.descOf.insert(next.descOf.end(), descOf.begin() + from, descOf.end());
  rest = std::move(next);
  woken = {};
  phase = Phase::Resting;
  // The values remembered point into the buffers given up below.
  std::fill(lastValues.begin(), lastValues.end(), std::string_view());
  if (pool != nullptr) {
    pool->GiveBuffers(*this);
  } else {
    GatherStorage spare;
    SwapBuffers(spare);
  }
  families.clear();
}

void GatherStorage::Wake(std::uint32_t at) {
  phase = Phase::Open;
  woken = std::move(rest);
  rest = {};
  samples.clear();
  descOf.clear();
  if (arena.capacity() == 0 && pool != nullptr) pool->FillBuffers(*this);
  arena.Reset();
  arena.Expect(woken.labels.size() * sizeof(LabelPair));
  samples.reserve(woken.size());
  descOf.reserve(woken.size());
  RecentStates recent;
  const RestingSamples::Label* held = woken.labels.data();
  std::size_t texts = 0, histograms = 0;
  for (std::uint32_t i = 0; i < at; ++i) {
    const Desc* desc = woken.descOf[i];
    const DescState& state = recent.Of(desc, descStates);
    const auto count = static_cast<std::uint32_t>(state.order.size());
    LabelPair* labels = arena.AllocateArray<LabelPair>(count);
    for (std::uint32_t l = 0; l < count; ++l) {
      labels[l] = {state.sortedNames[l], woken.Text(held[l])};
      texts = std::max<std::size_t>(texts, std::size_t{held[l].offset} + held[l].size);
    }
    held += count;
    KeyedSample& sample = samples.emplace_back();
    SortPrefix(labels, count, sample.prefix);
    sample.labels = labels;
    if (state.family->type == MetricType::Histogram) {
      sample.histogram = &woken.histograms[woken.values[i]];
      histograms = woken.values[i] + 1;
    } else {
      sample.value = std::bit_cast<double>(woken.values[i]);
    }
    sample.arrival = i;
    sample.group = state.family->index << 8 | count;
    descOf.push_back(desc);
  }
  wokenPart = {at, static_cast<std::size_t>(held - woken.labels.data()), texts, histograms};
}

}  // namespace metrics
