// Gathering: runs the collectors, checks each sample, then sorts families and samples.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "internal/arena.hpp"
#include "internal/gather_from.hpp"
#include "internal/mapped_memory.hpp"
#include "internal/names.hpp"
#include "internal/number_format.hpp"
#include "internal/proto_text.hpp"
#include "metrics/registry.hpp"

namespace metrics {
namespace {

// A sample as gathered, with what sorting needs close at hand: the first 16 bytes of its label
// values (see SortPrefix) decide most comparisons without touching the label texts.
constexpr std::size_t kPrefixWords = 5;

struct PendingSample {
  std::uint64_t prefix[kPrefixWords];
  const LabelPair* labels;
  // Which one the family's type tells; one or the other keeps the sample in a cache line.
  union {
    double value;
    const HistogramValue* histogram;
  };
  std::uint32_t arrival;  // position in the whole gathering, for the order of errors
  // The family's index (its rank by name once collecting is over) above the number of labels
  // in the low 8 bits, so that one comparison orders by family, then by label count.
  std::uint32_t group;

  std::uint32_t family() const { return group >> 8; }
  std::uint32_t labelCount() const { return group & 0xff; }
};

struct PendingFamily {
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
  PendingFamily* family = nullptr;
  // The descriptor's texts as they were then: one at the same address later is compared with
  // them before a gathering takes it for the same (see Gatherer::Matches).
  std::string name, help;
  std::vector<std::string> labelNames;
  std::uint64_t checkedBy = 0;       // the last comparison that found them unchanged
  std::string error;                 // non-empty when the descriptor itself is unusable
  std::vector<std::uint32_t> order;  // label positions in label-name order
  std::vector<std::string_view> sortedNames;
  // Where the gathering remembers the last value copied for each label, in label-name order
  // (see GatherScratch::lastValues).
  std::vector<std::uint32_t> valueSlots;
  bool namesLe = false;  // a label "le", which a histogram's buckets use
};

// Descriptors with more labels than the sort key has room for are refused.
constexpr std::size_t kMaxLabels = 255;
}  // namespace

// A recorded gathering at rest between scrapes: what the next gathering of the same collector
// is compared with, and all it needs to take the samples up again, in a compact form. Label
// names follow from the descriptor; label values are offsets into one run of texts, a value
// that the gathering stored once (see GatherScratch::lastValues) stored once here too.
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
};

// How much of a rest the samples taken up from it (its first `samples`) take: its labels,
// texts and histograms up to these.
struct WokenPart {
  std::uint32_t samples = 0;
  std::size_t labels = 0;
  std::size_t texts = 0;
  std::size_t histograms = 0;
};

// Storage that outlives a gathering and serves the next one: the label texts, the samples as
// they arrive and the sorted samples handed out. Reusing it spares a large page the cost of
// fresh memory (and its page faults) at every scrape.
struct GatherScratch {
  Arena arena;
  std::vector<PendingSample, MappedAllocator<PendingSample>> pending;
  std::vector<Sample, MappedAllocator<Sample>> kept;
  // The descriptor of each pending sample, by arrival.
  std::vector<const Desc*, MappedAllocator<const Desc*>> descOf;

  // The families and descriptors seen, kept with the samples so that a later gathering can
  // take up where the samples it is sent stop being those it holds (see Regather).
  std::unordered_map<std::string, PendingFamily> families;
  std::unordered_map<const Desc*, DescState> descs;
  // The last value copied for each label name, whatever the descriptor: a value that repeats
  // from one sample to the next (a status, a kind, a tenant; a firewall's name and serial in
  // each of its families) is stored once, and sorting then tells it equal by its address.
  std::unordered_map<std::string, std::uint32_t> valueSlots;
  std::vector<std::string_view> lastValues;
  // Every sample was kept and pending still lies in the order the samples arrived.
  bool recorded = false;
  // A recorded gathering between scrapes: the samples are in `rest`, the storage above empty
  // and its memory given back.
  bool resting = false;
  // Every sample that arrived was kept, without rejections, and pending was sorted: it can
  // rest (each sample knows its arrival), though it cannot be compared with as it is.
  bool complete = false;
  RestingSamples rest;
  // The rest the pending samples were taken up from, where their label texts and histograms
  // still are; let go once the gathering rests again.
  RestingSamples woken;
  WokenPart wokenPart;

  // What the rest and the woken rest hold, as counted in the pool (see AccountRest).
  std::size_t accountedRest = 0;

  GatherScratch() = default;
  GatherScratch(const GatherScratch&) = delete;
  GatherScratch& operator=(const GatherScratch&) = delete;
  ~GatherScratch();
  void Clear();
};

namespace {

struct ScratchPool {
  std::mutex mutex;
  std::vector<std::unique_ptr<GatherScratch>> idle;
  std::size_t pages = 0;  // being made (see PageStorageScope)
  // The bytes gatherings hold at rest, and the most storage one gathering has filled: between
  // pages, large idle storage is held up to half of what the former leave of the latter (see
  // PageStorageScope).
  std::size_t restingBytes = 0;
  std::size_t largestStorage = 0;
};

std::size_t RestBytes(const RestingSamples& rest) {
  return rest.descOf.capacity() * sizeof(const Desc*) + rest.values.capacity() * sizeof(std::uint64_t) +
         rest.labels.capacity() * sizeof(RestingSamples::Label) + rest.texts.capacity() +
         rest.histograms.capacity() * sizeof(HistogramValue) + rest.bounds.capacity() * sizeof(double) +
         rest.counts.capacity() * sizeof(std::uint64_t);
}

// A handful covers the scrapes that usually overlap.
constexpr std::size_t kMaxIdle = 4;
// Idle storage up to this size stays in the pool between pages: what the small gatherings of
// every scrape need.
constexpr std::size_t kSmallStorage = 1 << 20;

ScratchPool& Pool() {
  static auto* pool = new ScratchPool();  // never destroyed: gatherings may end during exit
  return *pool;
}

std::size_t StorageBytes(const GatherScratch& scratch) {
  return scratch.arena.capacity() + scratch.pending.capacity() * sizeof(PendingSample) +
         scratch.kept.capacity() * sizeof(Sample) + scratch.descOf.capacity() * sizeof(const Desc*);
}

// Counts what the gathering now holds at rest in the pool's total.
void AccountRest(GatherScratch& scratch) {
  const std::size_t now = RestBytes(scratch.rest) + RestBytes(scratch.woken);
  if (now == scratch.accountedRest) return;
  ScratchPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  pool.restingBytes = pool.restingBytes + now - scratch.accountedRest;
  scratch.accountedRest = now;
}

// For a gathering from nothing: the largest storage idle, which the largest gathering fills
// without new memory; what it does not fill goes back at the end of the page.
std::unique_ptr<GatherScratch, ScratchRecycler> TakeScratch() {
  ScratchPool& pool = Pool();
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.idle.empty()) {
      auto largest = std::max_element(pool.idle.begin(), pool.idle.end(), [](const auto& a, const auto& b) {
        return StorageBytes(*a) < StorageBytes(*b);
      });
      GatherScratch* scratch = largest->release();
      pool.idle.erase(largest);
      return std::unique_ptr<GatherScratch, ScratchRecycler>(scratch);
    }
  }
  return std::unique_ptr<GatherScratch, ScratchRecycler>(new GatherScratch());
}

}  // namespace

void GatherScratch::Clear() {
  arena.Reset();
  pending.clear();
  kept.clear();
  descOf.clear();
  families.clear();
  descs.clear();
  valueSlots.clear();
  lastValues.clear();
  recorded = false;
  resting = false;
  complete = false;
  rest = {};
  woken = {};
  wokenPart = {};
  AccountRest(*this);
}

GatherScratch::~GatherScratch() {
  rest = {};
  woken = {};
  AccountRest(*this);
}

namespace {

// Why a histogram's buckets cannot be written, or an empty text.
std::string BucketError(const HistogramValue& value) {
  const std::size_t n = value.upperBounds.size();
  if (value.cumulativeCounts.size() != n) {
    return "has " + std::to_string(n) + " bucket bounds but " +
           std::to_string(value.cumulativeCounts.size()) + " bucket counts";
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(value.upperBounds[i])) return "has a bucket bound that is not a finite number";
    if (i > 0 && !(value.upperBounds[i - 1] < value.upperBounds[i])) {
      return "has bucket bounds that are not in increasing order";
    }
    if (i > 0 && value.cumulativeCounts[i - 1] > value.cumulativeCounts[i]) {
      return "has bucket counts that decrease, though buckets are cumulative";
    }
  }
  if (n > 0 && value.cumulativeCounts[n - 1] > value.count) {
    return "counts more observations in its buckets than in all";
  }
  return {};
}

// The label values, in label-name order, as one byte string that compares like the values one
// by one: each value with its NUL bytes written as 00 01, followed by 00 00. Packing its first
// 40 bytes big-endian into five integers gives a prefix whose order agrees with the full order.
void SortPrefix(const LabelPair* labels, std::uint32_t count, std::uint64_t (&prefix)[kPrefixWords]) {
  constexpr std::size_t kBytes = sizeof prefix;
  unsigned char key[kBytes] = {};  // the 00 00 after each value is already there
  std::size_t k = 0;
  for (std::uint32_t i = 0; i < count && k < kBytes; ++i) {
    const std::string_view value = labels[i].value;
    const std::size_t n = std::min(value.size(), kBytes - k);
    if (!HasNul(value.substr(0, n))) {  // the usual case: copied as it is
      std::memcpy(key + k, value.data(), n);
      k += n;
    } else {
      for (char ch : value) {
        if (k >= kBytes) break;
        key[k++] = static_cast<unsigned char>(ch);
        if (ch == '\0' && k < kBytes) key[k++] = 1;
      }
    }
    k = std::min(k + 2, kBytes);
  }
  for (std::size_t word = 0; word < kPrefixWords; ++word) {
    std::uint64_t v;
    std::memcpy(&v, key + word * 8, 8);
    prefix[word] = __builtin_bswap64(v);
  }
}

// Whether two texts hold the same bytes; label values are short, so they are compared a word
// at a time (the last one read from the end, overlapping) rather than through a library call.
inline bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  std::uint64_t x, y;
  for (std::size_t at = 0; at + 8 <= n; at += 8) {
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a.data() + n - 8, 8);
  std::memcpy(&y, b.data() + n - 8, 8);
  return x == y;
}

bool SameFamilyAndValues(const PendingSample& a, const PendingSample& b) {
  if (a.group != b.group) return false;
  for (std::size_t w = 0; w < kPrefixWords; ++w) {
    if (a.prefix[w] != b.prefix[w]) return false;
  }
  for (std::uint32_t i = 0; i < a.labelCount(); ++i) {
    if (!SameText(a.labels[i].value, b.labels[i].value)) return false;
  }
  return true;
}

bool SameLabelNames(const PendingSample& a, const PendingSample& b) {
  for (std::uint32_t i = 0; i < a.labelCount(); ++i) {
    if (a.labels[i].name != b.labels[i].name) return false;
  }
  return true;
}

// Two samples whose family, label count and prefix are the same: label values, then arrival.
[[gnu::noinline]] bool SampleLessPastPrefix(const PendingSample& a, const PendingSample& b) {
  for (std::uint32_t i = 0; i < a.labelCount(); ++i) {
    const std::string_view x = a.labels[i].value, y = b.labels[i].value;
    if (x.data() == y.data() && x.size() == y.size()) continue;  // one copy (see DescState)
    int c = x.compare(y);
    if (c != 0) return c < 0;
  }
  return a.arrival < b.arrival;
}

// By family; within it fewer labels first, then label values in label-name order; arrival
// order breaks ties so that of two equal samples the one that came first is kept. The prefix
// decides nearly every comparison, so that part is kept small enough to be inlined into the
// sort. `tied` tells whether the prefixes were the same, so that the labels had to be read.
inline bool SampleLess(const PendingSample& a, const PendingSample& b, bool& tied) {
  tied = false;
  if (a.group != b.group) return a.group < b.group;
  for (std::size_t w = 0; w < kPrefixWords; ++w) {
    if (a.prefix[w] != b.prefix[w]) return a.prefix[w] < b.prefix[w];
  }
  tied = true;
  return SampleLessPastPrefix(a, b);
}

inline bool SampleLess(const PendingSample& a, const PendingSample& b) {
  bool tied;
  return SampleLess(a, b, tied);
}

}  // namespace

namespace {
// An arena grown by an unusual page is let go rather than held for ever.
constexpr std::size_t kMaxKeptBytes = 256u << 20;
}  // namespace

void ScratchRecycler::operator()(GatherScratch* scratch) const {
  std::unique_ptr<GatherScratch> owned(scratch);
  if (owned->arena.capacity() > kMaxKeptBytes) return;
  owned->Clear();
  const bool large = StorageBytes(*owned) > kSmallStorage;
  ScratchPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  pool.largestStorage = std::max(pool.largestStorage, StorageBytes(*owned));
  // Between pages only small storage is held (see PageStorageScope).
  if (pool.idle.size() < kMaxIdle && (pool.pages > 0 || !large)) pool.idle.push_back(std::move(owned));
}

namespace {

void SwapStorage(GatherScratch& a, GatherScratch& b) {
  a.arena.Swap(b.arena);
  a.pending.swap(b.pending);
  a.kept.swap(b.kept);
  a.descOf.swap(b.descOf);
}

// The storage of a gathering that rests: kept in the pool while pages are being made, for the
// next gathering to fill memory already mapped; else given back to the system.
void GiveStorage(GatherScratch& scratch) {
  auto spare = std::make_unique<GatherScratch>();
  SwapStorage(*spare, scratch);
  spare->arena.Reset();
  spare->pending.clear();
  spare->kept.clear();
  spare->descOf.clear();
  ScratchPool& pool = Pool();
  {
    std::lock_guard lock(pool.mutex);
    pool.largestStorage = std::max(pool.largestStorage, StorageBytes(*spare));
    if (pool.pages > 0 && pool.idle.size() < kMaxIdle && spare->arena.capacity() <= kMaxKeptBytes) {
      pool.idle.push_back(std::move(spare));
      return;
    }
  }
}

// Storage from the pool, when it holds any, for a gathering that rested (and holds none).
void TakeStorage(GatherScratch& scratch) {
  std::unique_ptr<GatherScratch> spare;
  ScratchPool& pool = Pool();
  {
    std::lock_guard lock(pool.mutex);
    if (pool.idle.empty()) return;
    // The largest, so that a small gathering's storage is left for the small ones.
    auto largest = std::max_element(pool.idle.begin(), pool.idle.end(), [](const auto& a, const auto& b) {
      return StorageBytes(*a) < StorageBytes(*b);
    });
    spare = std::move(*largest);
    pool.idle.erase(largest);
  }
  SwapStorage(scratch, *spare);
}

}  // namespace

PageStorageScope::PageStorageScope() {
  ScratchPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  ++pool.pages;
}

PageStorageScope::~PageStorageScope() {
  if (!active_) return;
  std::vector<std::unique_ptr<GatherScratch>> large;
  std::size_t budget = 0;
  ScratchPool& pool = Pool();
  {
    std::lock_guard lock(pool.mutex);
    if (--pool.pages > 0) return;
    // Half of what the gatherings at rest leave of the most storage one gathering filled: the
    // process then holds less than one gathering's storage held for the next used to cost.
    budget = pool.largestStorage > pool.restingBytes ? (pool.largestStorage - pool.restingBytes) / 2 : 0;
    auto small = std::partition(pool.idle.begin(), pool.idle.end(),
                                [](const auto& scratch) { return StorageBytes(*scratch) <= kSmallStorage; });
    std::move(small, pool.idle.end(), std::back_inserter(large));
    pool.idle.erase(small, pool.idle.end());
  }
  // Large storage, the largest first, cut to what the budget leaves: its vectors kept whole
  // while they fit, then as many of its arena's blocks as fit. Cut outside the lock:
  // unmapping megabytes takes a while.
  std::sort(large.begin(), large.end(),
            [](const auto& a, const auto& b) { return StorageBytes(*a) > StorageBytes(*b); });
  for (auto& scratch : large) {
    auto keepOrDrop = [&](auto& items) {
      const std::size_t bytes = items.capacity() * sizeof(items[0]);
      if (bytes <= budget) {
        budget -= bytes;
      } else {
        std::remove_reference_t<decltype(items)>().swap(items);
      }
    };
    keepOrDrop(scratch->pending);
    keepOrDrop(scratch->kept);
    keepOrDrop(scratch->descOf);
    scratch->arena.KeepBlocksUpTo(budget);
    budget -= std::min(budget, scratch->arena.capacity());
  }
  std::lock_guard lock(pool.mutex);
  for (auto& scratch : large) {
    if (StorageBytes(*scratch) > 0 && pool.idle.size() < kMaxIdle) pool.idle.push_back(std::move(scratch));
  }
}

namespace {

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
  DescState& Of(const Desc* desc, std::unordered_map<const Desc*, DescState>& descs) {
    if (DescState* known = Find(desc)) return *known;
    DescState& state = descs.at(desc);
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

}  // namespace

// The sink of one gathering.
class Gatherer final : public SampleSink {
 public:
  static std::size_t HeldBytes(const Gathering& gathering) {
    if (!gathering.scratch_) return 0;
    const GatherScratch& scratch = *gathering.scratch_;
    return StorageBytes(scratch) + RestBytes(scratch.rest) + RestBytes(scratch.woken);
  }

  // Gathers into the storage `out` already holds, when it holds any, else into storage from
  // the pool.
  explicit Gatherer(Gathering& out) : out_(out), scratch_(StorageOf(out)) {}
  // With `compare`, `out` holds a recorded gathering, which stays as it is for as long as
  // the samples sent are those it holds.
  Gatherer(Gathering& out, bool compare) : out_(out), scratch_(compare ? *out.scratch_ : StorageOf(out)) {
    static std::atomic<std::uint64_t> checks{0};
    checking_ = compare;
    checkNumber_ = ++checks;
  }

  void Send(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
            double value) override {
    if (checking_ && Matches(desc, type, labelValues, [&](std::uint32_t at) {
          return type != MetricType::Histogram &&
                 std::bit_cast<std::uint64_t>(HeldValue(at)) == std::bit_cast<std::uint64_t>(value);
        })) {
      return;
    }
    const std::uint32_t arrival = arrivals_++;
    DescState& state = StateOf(desc);
    if (type == MetricType::Histogram) {
      // One number cannot be written as buckets, a sum and a count.
      return Reject(arrival,
                    "collected metric " + QuoteText(desc.name) + " is a histogram sent without its buckets");
    }
    if (!Acceptable(arrival, desc, state, type, labelValues)) return;
    Keep(arrival, desc, state, type, labelValues).value = value;
  }

  void SendHistogram(const Desc& desc, std::span<const std::string_view> labelValues,
                     const HistogramValue& value) override {
    if (checking_ && Matches(desc, MetricType::Histogram, labelValues,
                             [&](std::uint32_t at) { return SameHistogram(*HeldHistogram(at), value); })) {
      return;
    }
    const std::uint32_t arrival = arrivals_++;
    DescState& state = StateOf(desc);
    if (!Acceptable(arrival, desc, state, MetricType::Histogram, labelValues)) return;
    if (state.namesLe) {
      return Reject(arrival, "histogram " + QuoteText(desc.name) +
                                 " has a label named \"le\", which only its buckets may carry");
    }
    if (std::string why = BucketError(value); !why.empty()) {
      return Reject(arrival, "histogram " + QuoteText(desc.name) + " " + why);
    }
    Keep(arrival, desc, state, MetricType::Histogram, labelValues).histogram = CopyHistogram(value);
  }

  // Sorts (or checks `order`, see SampleOrder), removes repeated label sets and hands the
  // result to the Gathering.
  void Finish(SampleOrder* order) {
    if (checking_) {
      if (arrivals_ == HeldCount()) {
        unchanged_ = true;
        return;
      }
      TakeUpAt(arrivals_);  // fewer samples than before
    }
    FindNamesTakenByHistograms();
    // Rank the families by name and sort every sample at once, by family rank first.
    std::vector<PendingFamily*> byName;
    byName.reserve(families_.size());
    for (auto& [name, family] : families_) byName.push_back(&family);
    std::sort(byName.begin(), byName.end(),
              [](const PendingFamily* a, const PendingFamily* b) { return a->name < b->name; });
    std::vector<std::uint32_t> rank(byName.size());
    for (std::uint32_t r = 0; r < byName.size(); ++r) rank[byName[r]->index] = r;
    auto& pending = scratch_.pending;
    for (PendingSample& s : pending) s.group = rank[s.family()] << 8 | s.labelCount();
    // Without rejections, every sample that arrived is pending, at the place of its arrival.
    const bool numbered = errors_.empty() && pending.size() == arrivals_;
    const bool ordered = order != nullptr && numbered && order->size() == pending.size();
    // The order found last time is checked as the samples are kept; when it fails, what was
    // kept is dropped and the samples are sorted.
    const bool inOrder = ordered && KeepInOrder(byName, *order);
    if (!inOrder) {
      out_.families_.clear();
      scratch_.kept.clear();
      if (ordered) errors_.clear();  // there were none before
      std::sort(pending.begin(), pending.end(),
                [](const PendingSample& a, const PendingSample& b) { return SampleLess(a, b); });
      if (order != nullptr) {
        order->clear();
        if (numbered) {
          order->reserve(pending.size());
          for (const PendingSample& s : pending) order->push_back(s.arrival);
        }
      }
      KeepInOrder(byName, {});
    }

    if (inOrder && errors_.empty()) Record();
    scratch_.complete = !inOrder && numbered && errors_.empty();
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [arrival, text] : errors_) out_.errors_.push_back(std::move(text));
  }

  // Keeps the pending samples in the order given (their places in pending), or as they lie
  // when `sorted` is empty: checks for repeated label sets and names taken by histograms and
  // makes the families. With an order given, first checks that it is sorted; false when not.
  bool KeepInOrder(const std::vector<PendingFamily*>& byName, std::span<const std::uint32_t> sorted) {
    const auto& pending = scratch_.pending;
    const std::size_t n = pending.size();
    auto at = [&](std::size_t i) -> const PendingSample& {
      return sorted.empty() ? pending[i] : pending[sorted[i]];
    };
    auto& kept = scratch_.kept;
    kept.reserve(n);           // the families' spans point into it: it must not move
    std::size_t runStart = 0;  // first sample of the family with the same label values
    bool tied = false;         // whether the last check had to look past the samples' prefixes
    for (std::size_t i = 0; i < n; ++i) {
      if (!sorted.empty()) {
        // Pending is read at random: ask ahead for the samples, and, where neighbours have
        // the same first bytes (the check then reads their labels), for their labels too.
        constexpr std::size_t kAhead = 8;
        if (i + kAhead < n && sorted[i + kAhead] < n) __builtin_prefetch(&pending[sorted[i + kAhead]]);
        if (tied && i + kAhead / 2 < n && sorted[i + kAhead / 2] < n) {
          __builtin_prefetch(pending[sorted[i + kAhead / 2]].labels);
        }
        if (sorted[i] >= n) return false;
        if (i > 0 && !SampleLess(at(i - 1), at(i), tied)) return false;
      }
      const PendingSample& s = at(i);
      const PendingFamily& family = *byName[s.family()];
      const bool firstOfFamily = i == 0 || at(i - 1).family() != s.family();
      if (!family.takenFrom.empty()) {
        // One error for the family, placed where its earliest sample arrived.
        if (firstOfFamily) {
          std::uint32_t earliest = s.arrival;
          for (std::size_t j = i; j < n && (sorted.empty() || sorted[j] < n) && at(j).family() == s.family();
               ++j) {
            earliest = std::min(earliest, at(j).arrival);
          }
          Reject(earliest, TakenNameError(family));
        }
        continue;
      }
      if (firstOfFamily) out_.families_.push_back({family.name, family.help, family.type, {}});
      if (i == 0 || !SameFamilyAndValues(at(i - 1), s)) runStart = i;
      bool repeated = false;
      for (std::size_t j = runStart; j < i && !repeated; ++j) repeated = SameLabelNames(at(j), s);
      Sample sample{{s.labels, s.labelCount()}, 0, nullptr};
      if (family.type == MetricType::Histogram) {
        sample.histogram = s.histogram;
      } else {
        sample.value = s.value;
      }
      if (repeated) {
        std::string text = "collected metric " + QuoteText(family.name) + " { ";
        AppendCompactSample(text, family.type, sample);
        text += "} was collected before with the same name and label values";
        Reject(s.arrival, std::move(text));
        continue;
      }
      kept.push_back(sample);
      Family& current = out_.families_.back();
      current.samples = {current.samples.empty() ? &kept.back() : current.samples.data(),
                         current.samples.size() + 1};
    }
    return true;
  }

  static bool TooLargeToKeep(const Gathering& g) {
    return g.scratch_ && g.scratch_->arena.capacity() > kMaxKeptBytes;
  }

  static bool Recorded(const Gathering& g) { return g.scratch_ && g.scratch_->recorded && g.errors_.empty(); }

  static bool Regather(Gathering& record, const Collector& collector, SampleOrder* order) {
    const bool compare = Recorded(record);
    Gatherer gatherer(record, compare);
    collector.Collect(gatherer);
    gatherer.Finish(order);
    return gatherer.unchanged_;
  }

  // Why a descriptor cannot be used, or an empty text.
  static std::string DescError(const Desc& desc) {
    if (!IsValidMetricName(desc.name)) return "invalid metric name " + QuoteText(desc.name);
    if (desc.labelNames.size() > kMaxLabels) {
      return "metric " + QuoteText(desc.name) + " has more than " + std::to_string(kMaxLabels) + " labels";
    }
    for (std::size_t i = 0; i < desc.labelNames.size(); ++i) {
      const std::string& label = desc.labelNames[i];
      if (!IsValidLabelName(label)) {
        return "invalid label name " + QuoteText(label) + " in metric " + QuoteText(desc.name);
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (desc.labelNames[j] == label) {
          return "duplicate label name " + QuoteText(label) + " in metric " + QuoteText(desc.name);
        }
      }
    }
    return {};
  }

 private:
  void Reject(std::uint32_t arrival, std::string text) { errors_.emplace_back(arrival, std::move(text)); }

  // Checks what every sample must pass; a sample that fails is rejected.
  bool Acceptable(std::uint32_t arrival, const Desc& desc, const DescState& state, MetricType type,
                  std::span<const std::string_view> labelValues) {
    if (!state.error.empty()) {
      Reject(arrival, state.error);
      return false;
    }
    if (labelValues.size() != state.order.size()) {
      Reject(arrival, "inconsistent label cardinality: expected " + std::to_string(state.order.size()) +
                          " label values for metric " + QuoteText(desc.name) + " but got " +
                          std::to_string(labelValues.size()));
      return false;
    }
    const PendingFamily& family = *state.family;
    if (family.started) {
      if (family.type != type) {
        Reject(arrival, "collected metric " + QuoteText(desc.name) + " has type " +
                            std::string(TypeWord(type)) + " but its family has type " +
                            std::string(TypeWord(family.type)));
        return false;
      }
      if (family.help.data() != state.help.data() && family.help != state.help) {
        Reject(arrival, "collected metric " + QuoteText(desc.name) + " has help " + QuoteText(state.help) +
                            " but should have " + QuoteText(family.help));
        return false;
      }
    }
    for (std::string_view v : labelValues) {
      if (!IsAscii(v) && !IsValidUtf8(v)) {
        Reject(arrival,
               "label value " + QuoteText(v) + " of metric " + QuoteText(desc.name) + " is not valid UTF-8");
        return false;
      }
    }
    return true;
  }

  // Copies the accepted sample's labels and gives it a place among the pending samples, for
  // the caller to set its value.
  PendingSample& Keep(std::uint32_t arrival, const Desc& desc, DescState& state, MetricType type,
                      std::span<const std::string_view> labelValues) {
    PendingFamily& family = *state.family;
    Arena& arena = scratch_.arena;
    auto count = static_cast<std::uint32_t>(labelValues.size());
    LabelPair* labels = arena.AllocateArray<LabelPair>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      labels[i].name = state.sortedNames[i];
      const std::string_view value = labelValues[state.order[i]];
      std::string_view& last = scratch_.lastValues[state.valueSlots[i]];
      const bool repeated = !value.empty() && SameText(value, last);
      if (repeated) {
        labels[i].value = last;
      } else {
        const std::string_view copy = arena.Copy(value);
        labels[i].value = copy;
        last = copy;
      }
    }
    if (!family.started) {
      family.started = true;
      family.type = type;
      family.help = state.help;
      family.firstArrival = arrival;
    }
    scratch_.descOf.push_back(&desc);
    PendingSample& sample = scratch_.pending.emplace_back();
    SortPrefix(labels, count, sample.prefix);
    sample.labels = labels;
    sample.arrival = arrival;
    sample.group = family.index << 8 | count;
    return sample;
  }

  // Every sample arrived, was kept and lies in pending in the order it came: what the next
  // gathering of the same collector may be compared with.
  void Record() { scratch_.recorded = true; }

  static GatherScratch& StorageOf(Gathering& out) {
    if (out.scratch_) {
      out.scratch_->Clear();
      if (out.scratch_->arena.capacity() == 0) TakeStorage(*out.scratch_);  // it rested
      out.families_.clear();
      out.errors_.clear();
    } else {
      out.scratch_ = TakeScratch();
    }
    return *out.scratch_;
  }

  // In check mode: whether the sample sent is the one held at its place (the same descriptor,
  // unchanged since, type, label values, and value as `sameValue` tells of the place); if so it
  // is counted and nothing else is done. If not, the gathering takes up from that place.
  template <class SameValue>
  bool Matches(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
               SameValue sameValue) {
    const std::uint32_t at = arrivals_;
    const bool resting = scratch_.resting;
    if (at < HeldCount() && (resting ? scratch_.rest.descOf[at] : scratch_.descOf[at]) == &desc) {
      const DescState* state = CheckedState(desc);
      if (state != nullptr && state->family->type == type && state->order.size() == labelValues.size() &&
          sameValue(at) &&
          (resting ? SameRestingLabels(*state, labelValues)
                   : SameLabels(scratch_.pending[at], *state, labelValues))) {
        ++arrivals_;
        restingLabel_ += resting ? labelValues.size() : 0;
        return true;
      }
    }
    TakeUpAt(at);
    return false;
  }

  // The state of a descriptor held, when its texts are still those it had then.
  const DescState* CheckedState(const Desc& desc) {
    if (DescState* known = recent_.Find(&desc)) return known;
    auto it = descs_.find(&desc);
    if (it == descs_.end()) return nullptr;
    DescState& state = it->second;
    if (state.checkedBy != checkNumber_ && state.name == desc.name && state.help == desc.help &&
        state.labelNames == desc.labelNames) {
      state.checkedBy = checkNumber_;
    }
    if (state.checkedBy != checkNumber_) return nullptr;
    recent_.Remember(&desc, &state);
    return &state;
  }

  std::size_t HeldCount() const { return scratch_.resting ? scratch_.rest.size() : scratch_.pending.size(); }
  // The value held at `at`, and the histogram: the family's type tells which one it has.
  double HeldValue(std::uint32_t at) const {
    return scratch_.resting ? std::bit_cast<double>(scratch_.rest.values[at]) : scratch_.pending[at].value;
  }
  const HistogramValue* HeldHistogram(std::uint32_t at) const {
    return scratch_.resting ? &scratch_.rest.histograms[scratch_.rest.values[at]]
                            : scratch_.pending[at].histogram;
  }

  bool SameRestingLabels(const DescState& state, std::span<const std::string_view> labelValues) const {
    const RestingSamples& rest = scratch_.rest;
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

  static bool SameLabels(const PendingSample& s, const DescState& state,
                         std::span<const std::string_view> labelValues) {
    for (std::size_t i = 0; i < state.order.size(); ++i) {
      if (!SameText(s.labels[i].value, labelValues[state.order[i]])) return false;
    }
    return true;
  }

  static bool SameHistogram(const HistogramValue& a, const HistogramValue& b) {
    auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
    return a.count == b.count && bits(a.sum) == bits(b.sum) && a.upperBounds.size() == b.upperBounds.size() &&
           a.cumulativeCounts.size() == b.cumulativeCounts.size() &&
           std::equal(a.upperBounds.begin(), a.upperBounds.end(), b.upperBounds.begin(),
                      [&](double x, double y) { return bits(x) == bits(y); }) &&
           std::equal(a.cumulativeCounts.begin(), a.cumulativeCounts.end(), b.cumulativeCounts.begin());
  }

  // Ends check mode at the sample `at`: the samples before it are kept as they are held, those
  // from it on (and what the arena holds for them) are dropped, with whatever the gathering
  // learnt from them, so that it goes on as if it had kept every sample sent so far.
  void TakeUpAt(std::uint32_t at) {
    checking_ = false;
    auto& pending = scratch_.pending;
    const bool woken = scratch_.resting;
    if (woken) {
      Wake(at);
    } else {
      // Each sample's labels are the first thing the arena holds for it.
      if (at < pending.size()) scratch_.arena.RollBackTo(pending[at].labels);
      pending.resize(at);
      scratch_.descOf.resize(at);
    }
    scratch_.kept.clear();
    scratch_.recorded = false;
    scratch_.complete = false;
    out_.families_.clear();
    out_.errors_.clear();
    // Descriptors not seen unchanged yet are worked out again when they come.
    std::erase_if(descs_, [&](const auto& entry) { return entry.second.checkedBy != checkNumber_; });
    recent_.Forget();
    std::fill(scratch_.lastValues.begin(), scratch_.lastValues.end(), std::string_view());
    for (auto& [name, family] : families_) {
      if (family.started && family.firstArrival >= at) family.started = false;
      family.takenFrom = {};
    }
    if (woken) return;  // Wake gave them their index
    // Finish ranked the families by name in the group: back to their index.
    const Desc* last = nullptr;
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < at; ++i) {
      if (scratch_.descOf[i] != last) {
        last = scratch_.descOf[i];
        index = descs_.at(last).family->index;
      }
      pending[i].group = index << 8 | pending[i].labelCount();
    }
  }

  // Takes the first `at` samples of the resting gathering up again as pending samples, their
  // label texts and histograms left where the rest holds them (which is kept until the
  // gathering rests again).
  void Wake(std::uint32_t at) {
    scratch_.resting = false;
    scratch_.woken = std::move(scratch_.rest);
    scratch_.rest = {};
    const RestingSamples& woken = scratch_.woken;
    auto& pending = scratch_.pending;
    pending.clear();
    scratch_.descOf.clear();
    if (scratch_.arena.capacity() == 0) TakeStorage(scratch_);
    Arena& arena = scratch_.arena;
    arena.Reset();
    pending.reserve(woken.size());
    scratch_.descOf.reserve(woken.size());
    const RestingSamples::Label* held = woken.labels.data();
    std::size_t texts = 0, histograms = 0;
    for (std::uint32_t i = 0; i < at; ++i) {
      const Desc* desc = woken.descOf[i];
      const DescState* state = &recent_.Of(desc, descs_);
      const auto count = static_cast<std::uint32_t>(state->order.size());
      LabelPair* labels = arena.AllocateArray<LabelPair>(count);
      for (std::uint32_t l = 0; l < count; ++l) {
        labels[l] = {state->sortedNames[l], woken.Text(held[l])};
        texts = std::max<std::size_t>(texts, std::size_t{held[l].offset} + held[l].size);
      }
      held += count;
      PendingSample& sample = pending.emplace_back();
      SortPrefix(labels, count, sample.prefix);
      sample.labels = labels;
      if (state->family->type == MetricType::Histogram) {
        sample.histogram = &woken.histograms[woken.values[i]];
        histograms = woken.values[i] + 1;
      } else {
        sample.value = std::bit_cast<double>(woken.values[i]);
      }
      sample.arrival = i;
      sample.group = state->family->index << 8 | count;
      scratch_.descOf.push_back(desc);
    }
    scratch_.wokenPart = {at, static_cast<std::size_t>(held - woken.labels.data()), texts, histograms};
  }

 public:
  // Makes a gathering that kept every sample, without rejections, rest (see RestingSamples):
  // its samples are copied into the compact form, in the order they arrived, and its storage
  // is given back. The samples it took up from its last rest are that rest's already: the rest
  // is kept up to them, and only the samples after them are copied. Any other gathering is left
  // as it is.
  static void Rest(Gathering& gathering) {
    if (!gathering.scratch_ || !gathering.errors_.empty()) return;
    GatherScratch& scratch = *gathering.scratch_;
    if (scratch.resting || !(scratch.recorded || scratch.complete)) return;
    const auto& pending = scratch.pending;
    const std::size_t n = pending.size();
    const WokenPart& woken = scratch.wokenPart;
    const std::uint32_t from = scratch.woken.size() > 0 ? woken.samples : 0;
    // A sorted gathering is read through its samples' arrival numbers.
    std::vector<std::uint32_t> byArrival;
    if (!scratch.recorded) {
      byArrival.resize(n);
      for (std::uint32_t i = 0; i < n; ++i) byArrival[pending[i].arrival] = i;
    }
    auto sampleAt = [&](std::size_t arrival) -> const PendingSample& {
      return pending[byArrival.empty() ? arrival : byArrival[arrival]];
    };
    RecentStates recent;
    auto isHistogram = [&](const Desc* desc) {
      return recent.Of(desc, scratch.descs).family->type == MetricType::Histogram;
    };
    std::size_t labelCount = 0, textBytes = 0, histograms = 0, buckets = 0;
    for (std::size_t a = from; a < n; ++a) {
      const PendingSample& s = sampleAt(a);
      labelCount += s.labelCount();
      for (std::uint32_t l = 0; l < s.labelCount(); ++l) textBytes += s.labels[l].value.size();
      if (isHistogram(scratch.descOf[a])) {
        ++histograms;
        buckets += s.histogram->upperBounds.size();
      }
    }
    // Offsets are 32 bits: a gathering that could need more text than that stays as it is.
    if ((from > 0 ? woken.texts : 0) + textBytes > UINT32_MAX) return;

    RestingSamples rest;
    if (from > 0) {
      rest = std::move(scratch.woken);
      rest.values.resize(from);
      rest.labels.resize(woken.labels);
      rest.texts.KeepFirst(woken.texts);
      rest.histograms.resize(woken.histograms);
      const std::size_t keptBuckets =
          rest.histograms.empty()
              ? 0
              : static_cast<std::size_t>(rest.histograms.back().upperBounds.data() - rest.bounds.data()) +
                    rest.histograms.back().upperBounds.size();
      rest.bounds.resize(keptBuckets);
      rest.counts.resize(keptBuckets);
    }
    rest.values.reserve(n);
    rest.labels.reserve(rest.labels.size() + labelCount);
    rest.histograms.reserve(rest.histograms.size() + histograms);
    rest.bounds.reserve(rest.bounds.size() + buckets);
    rest.counts.reserve(rest.counts.size() + buckets);
    // A value stored once by the gathering is one text at one address: it is stored once here
    // too, found by its address in a small table of those seen last.
    struct Seen {
      const char* data = nullptr;
      RestingSamples::Label label{};
    };
    constexpr std::size_t kSeen = 1024;
    std::vector<Seen> seen(kSeen);
    // Room for every text the samples copied here could need (only what is written becomes
    // resident): they are written in place, one after the other.
    const std::size_t textStart = rest.texts.size();
    std::size_t textEnd = textStart;
    char* texts = textBytes > 0 ? rest.texts.Reserve(textBytes) : nullptr;
    for (std::size_t a = from; a < n; ++a) {
      const PendingSample& s = sampleAt(a);
      for (std::uint32_t l = 0; l < s.labelCount(); ++l) {
        const std::string_view value = s.labels[l].value;
        Seen& entry = seen[(reinterpret_cast<std::uintptr_t>(value.data()) >> 3) % kSeen];
        if (entry.data != value.data() || entry.label.size != value.size()) {
          entry = {value.data(),
                   {static_cast<std::uint32_t>(textEnd), static_cast<std::uint32_t>(value.size())}};
          if (!value.empty()) std::memcpy(texts + (textEnd - textStart), value.data(), value.size());
          textEnd += value.size();
        }
        rest.labels.push_back(entry.label);
      }
      if (isHistogram(scratch.descOf[a])) {
        const HistogramValue& h = *s.histogram;
        rest.values.push_back(rest.histograms.size());
        rest.histograms.push_back(HistogramValue{{}, {}, h.count, h.sum});
        rest.bounds.insert(rest.bounds.end(), h.upperBounds.begin(), h.upperBounds.end());
        rest.counts.insert(rest.counts.end(), h.cumulativeCounts.begin(), h.cumulativeCounts.end());
        // The spans are set below, once the buckets stay where they are.
        rest.histograms.back().upperBounds = {static_cast<const double*>(nullptr), h.upperBounds.size()};
      } else {
        rest.values.push_back(std::bit_cast<std::uint64_t>(s.value));
      }
    }
    std::size_t bucket = 0;
    for (HistogramValue& h : rest.histograms) {
      const std::size_t size = h.upperBounds.size();
      h.upperBounds =
          size == 0 ? std::span<const double>() : std::span<const double>(rest.bounds.data() + bucket, size);
      h.cumulativeCounts = size == 0 ? std::span<const std::uint64_t>()
                                     : std::span<const std::uint64_t>(rest.counts.data() + bucket, size);
      bucket += size;
    }
    rest.texts.Commit(textEnd - textStart);
    rest.texts.ShrinkToFit();
    // Those taken up are the rest's already.
    rest.descOf.resize(from);
    rest.descOf.insert(rest.descOf.end(), scratch.descOf.begin() + from, scratch.descOf.end());
    scratch.rest = std::move(rest);
    scratch.woken = {};
    scratch.resting = true;
    scratch.recorded = true;
    scratch.complete = false;
    // The values remembered point into the storage given up below.
    std::fill(scratch.lastValues.begin(), scratch.lastValues.end(), std::string_view());
    AccountRest(scratch);
    GiveStorage(scratch);
    gathering.families_.clear();
  }

  // A resting gathering made whole again: its families as they were before it rested.
  static void WakeWhole(Gathering& gathering, SampleOrder* order) {
    if (!gathering.scratch_ || !gathering.scratch_->resting) return;
    Gatherer gatherer(gathering, true);
    for (auto& [desc, state] : gatherer.descs_) state.checkedBy = gatherer.checkNumber_;
    gatherer.arrivals_ = static_cast<std::uint32_t>(gathering.scratch_->rest.size());
    gatherer.TakeUpAt(gatherer.arrivals_);
    gatherer.Finish(order);
  }

 private:
  const HistogramValue* CopyHistogram(const HistogramValue& value) {
    Arena& arena = scratch_.arena;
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
  void FindNamesTakenByHistograms() {
    for (auto& [name, family] : families_) {
      if (!family.started) continue;
      for (std::string_view suffix : kHistogramSuffixes) {
        if (!name.ends_with(suffix)) continue;
        auto base = families_.find(name.substr(0, name.size() - suffix.size()));
        if (base != families_.end() && base->second.started && base->second.type == MetricType::Histogram) {
          family.takenFrom = base->second.name;
        }
      }
    }
  }

  static std::string TakenNameError(const PendingFamily& family) {
    return "collected metric family " + QuoteText(family.name) +
           " has the name of a series of the histogram " + QuoteText(family.takenFrom);
  }

  DescState& StateOf(const Desc& desc) {
    if (DescState* known = recent_.Find(&desc)) return *known;
    auto [it, fresh] = descs_.try_emplace(&desc);
    DescState& state = it->second;
    if (fresh) Prepare(desc, state);
    recent_.Remember(&desc, &state);
    return state;
  }

  // The texts are copied into the state and the family, not the arena: they outlive the
  // samples a later gathering drops (see TakeUpAt).
  void Prepare(const Desc& desc, DescState& state) {
    state.error = DescError(desc);
    state.name = desc.name;
    state.help = desc.help;
    state.labelNames = desc.labelNames;
    state.checkedBy = checkNumber_;
    auto [it, fresh] = families_.try_emplace(desc.name);
    state.family = &it->second;
    if (fresh) {
      it->second.name = it->first;
      it->second.index = static_cast<std::uint32_t>(families_.size() - 1);
    }
    if (state.error.empty() && state.family->index >= (1u << 24)) state.error = "too many metric families";
    state.order.resize(desc.labelNames.size());
    for (std::uint32_t i = 0; i < state.order.size(); ++i) state.order[i] = i;
    std::sort(state.order.begin(), state.order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return desc.labelNames[a] < desc.labelNames[b]; });
    for (std::uint32_t i : state.order) {
      state.sortedNames.push_back(state.labelNames[i]);
      auto [slot, added] = scratch_.valueSlots.try_emplace(
          state.labelNames[i], static_cast<std::uint32_t>(scratch_.lastValues.size()));
      if (added) scratch_.lastValues.emplace_back();
      state.valueSlots.push_back(slot->second);
    }
    for (const std::string& label : desc.labelNames) state.namesLe = state.namesLe || label == "le";
  }

  Gathering& out_;
  GatherScratch& scratch_;
  std::uint32_t arrivals_ = 0;
  std::unordered_map<std::string, PendingFamily>& families_ = scratch_.families;
  std::unordered_map<const Desc*, DescState>& descs_ = scratch_.descs;
  // While true, the samples sent are compared with those held, which stay as they are.
  bool checking_ = false;
  std::size_t restingLabel_ = 0;  // while resting: where the labels of the sample compared start
  bool unchanged_ = false;        // the check held to the end
  std::uint64_t checkNumber_ = 0;
  RecentStates recent_;
  std::vector<std::pair<std::uint32_t, std::string>> errors_;
};

Gathering::Gathering() = default;
Gathering::Gathering(Gathering&&) noexcept = default;
Gathering& Gathering::operator=(Gathering&&) noexcept = default;
Gathering::~Gathering() = default;

Gathering GatherFrom(std::span<const Collector* const> collectors, SampleOrder* order) {
  Gathering result;
  GatherInto(result, collectors, order);
  return result;
}

void GatherInto(Gathering& out, std::span<const Collector* const> collectors, SampleOrder* order) {
  Gatherer gatherer(out);
  for (const Collector* collector : collectors) collector->Collect(gatherer);
  gatherer.Finish(order);
}

bool IsRecorded(const Gathering& gathering) { return Gatherer::Recorded(gathering); }

bool TooLargeToKeep(const Gathering& gathering) { return Gatherer::TooLargeToKeep(gathering); }

bool Regather(Gathering& record, const Collector& collector, SampleOrder* order) {
  return Gatherer::Regather(record, collector, order);
}

void Rest(Gathering& gathering) { Gatherer::Rest(gathering); }

std::size_t HeldBytes(const Gathering& gathering) { return Gatherer::HeldBytes(gathering); }

StorageFigures CurrentStorageFigures() {
  ScratchPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  StorageFigures figures;
  for (const auto& scratch : pool.idle) {
    const std::size_t bytes = StorageBytes(*scratch);
    figures.idle += bytes;
    if (bytes > kSmallStorage) figures.idleLarge += bytes;
  }
  figures.resting = pool.restingBytes;
  figures.largest = pool.largestStorage;
  return figures;
}

void WakeWhole(Gathering& gathering, SampleOrder* order) { Gatherer::WakeWhole(gathering, order); }

std::string DescError(const Desc& desc) { return Gatherer::DescError(desc); }

}  // namespace metrics
