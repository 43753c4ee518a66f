// Gathering: runs the collectors, checks each sample, then sorts families and samples.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "metrics/arena.hpp"
#include "metrics/names.hpp"
#include "metrics/number_format.hpp"
#include "metrics/proto_text.hpp"
#include "metrics/registry.hpp"

namespace metrics {
namespace {

// A sample as gathered, with what sorting needs close at hand: the first 16 bytes of its label
// values (see SortPrefix) compare most pairs without touching the label texts.
struct PendingSample {
  std::uint64_t prefix0;
  std::uint64_t prefix1;
  const LabelPair* labels;
  std::uint32_t labelCount;
  std::uint32_t arrival;  // position in the whole gathering, for the order of errors
  double value;
};

struct PendingFamily {
  std::string_view name;
  std::string_view help;
  MetricType type = MetricType::Untyped;
  bool started = false;  // help and type are those of the first accepted sample
  std::vector<PendingSample> samples;
};

// What a descriptor needs at each sample, worked out when it is first seen in a gathering.
struct DescState {
  PendingFamily* family = nullptr;
  std::string_view help;
  std::string error;                 // non-empty when the descriptor itself is unusable
  std::vector<std::uint32_t> order;  // label positions in label-name order
  std::vector<std::string_view> sortedNames;
};

// The label values, in label-name order, as one byte string that compares like the values one
// by one: each value with its NUL bytes written as 00 01, followed by 00 00. Packing its first
// 16 bytes big-endian into two integers gives a prefix whose order agrees with the full order.
void SortPrefix(const LabelPair* labels, std::uint32_t count, std::uint64_t& p0, std::uint64_t& p1) {
  unsigned char key[16] = {};
  std::size_t k = 0;
  for (std::uint32_t i = 0; i < count && k < 16; ++i) {
    for (char ch : labels[i].value) {
      if (k >= 16) break;
      key[k++] = static_cast<unsigned char>(ch);
      if (ch == '\0' && k < 16) key[k++] = 1;
    }
    if (k < 16) key[k++] = 0;
    if (k < 16) key[k++] = 0;
  }
  p0 = p1 = 0;
  for (int i = 0; i < 8; ++i) p0 = (p0 << 8) | key[i];
  for (int i = 8; i < 16; ++i) p1 = (p1 << 8) | key[i];
}

int CompareLabelValues(const PendingSample& a, const PendingSample& b) {
  for (std::uint32_t i = 0; i < a.labelCount; ++i) {
    int c = a.labels[i].value.compare(b.labels[i].value);
    if (c != 0) return c;
  }
  return 0;
}

bool SameLabelNames(const PendingSample& a, const PendingSample& b) {
  for (std::uint32_t i = 0; i < a.labelCount; ++i) {
    if (a.labels[i].name != b.labels[i].name) return false;
  }
  return true;
}

// Fewer labels first, then label values in label-name order; arrival order breaks ties so that
// of two equal samples the one that came first is kept.
bool SampleLess(const PendingSample& a, const PendingSample& b) {
  if (a.labelCount != b.labelCount) return a.labelCount < b.labelCount;
  if (a.prefix0 != b.prefix0) return a.prefix0 < b.prefix0;
  if (a.prefix1 != b.prefix1) return a.prefix1 < b.prefix1;
  int c = CompareLabelValues(a, b);
  if (c != 0) return c < 0;
  return a.arrival < b.arrival;
}

}  // namespace

// The sink of one gathering.
class Gatherer final : public SampleSink {
 public:
  explicit Gatherer(Gathering& out) : out_(out) { out_.arena_ = std::make_unique<Arena>(); }

  void Send(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
            double value) override {
    std::uint32_t arrival = arrivals_++;
    DescState& state = StateOf(desc);
    if (!state.error.empty()) return Reject(arrival, state.error);
    if (labelValues.size() != state.order.size()) {
      return Reject(arrival, "inconsistent label cardinality: expected " +
                                 std::to_string(state.order.size()) + " label values for metric " +
                                 QuoteText(desc.name) + " but got " + std::to_string(labelValues.size()));
    }
    PendingFamily& family = *state.family;
    if (family.started) {
      if (family.type != type) {
        return Reject(arrival, "collected metric " + QuoteText(desc.name) + " has type " + TypeWord(type) +
                                   " but its family has type " + TypeWord(family.type));
      }
      if (family.help.data() != state.help.data() && family.help != state.help) {
        return Reject(arrival, "collected metric " + QuoteText(desc.name) + " has help " +
                                   QuoteText(state.help) + " but should have " + QuoteText(family.help));
      }
    }
    for (std::string_view v : labelValues) {
      if (!IsValidUtf8(v)) {
        return Reject(arrival, "label value " + QuoteText(v) + " of metric " + QuoteText(desc.name) +
                                   " is not valid UTF-8");
      }
    }

    Arena& arena = *out_.arena_;
    auto count = static_cast<std::uint32_t>(labelValues.size());
    LabelPair* labels = arena.AllocateArray<LabelPair>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      labels[i].name = state.sortedNames[i];
      labels[i].value = arena.Copy(labelValues[state.order[i]]);
    }
    if (!family.started) {
      family.started = true;
      family.type = type;
      family.help = state.help;
    }
    PendingSample& sample = family.samples.emplace_back();
    SortPrefix(labels, count, sample.prefix0, sample.prefix1);
    sample.labels = labels;
    sample.labelCount = count;
    sample.arrival = arrival;
    sample.value = value;
  }

  // Sorts, removes repeated label sets and hands the result to the Gathering.
  void Finish() {
    std::vector<PendingFamily*> order;
    order.reserve(families_.size());
    for (auto& [name, family] : families_) {
      if (!family.samples.empty()) order.push_back(&family);
    }
    std::sort(order.begin(), order.end(),
              [](const PendingFamily* a, const PendingFamily* b) { return a->name < b->name; });

    out_.families_.reserve(order.size());
    for (PendingFamily* pending : order) {
      std::sort(pending->samples.begin(), pending->samples.end(), SampleLess);
      Family& family = out_.families_.emplace_back();
      family.name = pending->name;
      family.help = pending->help;
      family.type = pending->type;
      family.samples.reserve(pending->samples.size());
      const auto& samples = pending->samples;
      std::size_t runStart = 0;  // first sample with the same label values as the current one
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const PendingSample& s = samples[i];
        if (i > 0 && !(samples[i - 1].labelCount == s.labelCount && samples[i - 1].prefix0 == s.prefix0 &&
                       samples[i - 1].prefix1 == s.prefix1 && CompareLabelValues(samples[i - 1], s) == 0)) {
          runStart = i;
        }
        bool repeated = false;
        for (std::size_t j = runStart; j < i && !repeated; ++j) repeated = SameLabelNames(samples[j], s);
        Sample kept{{s.labels, s.labelCount}, s.value};
        if (repeated) {
          std::string text = "collected metric " + QuoteText(family.name) + " { ";
          AppendCompactSample(text, family.type, kept);
          text += "} was collected before with the same name and label values";
          Reject(s.arrival, std::move(text));
          continue;
        }
        family.samples.push_back(kept);
      }
      if (family.samples.empty()) out_.families_.pop_back();
    }

    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [arrival, text] : errors_) out_.errors_.push_back(std::move(text));
  }

 private:
  static std::string TypeWord(MetricType type) {
    switch (type) {
      case MetricType::Counter:
        return "counter";
      case MetricType::Gauge:
        return "gauge";
      case MetricType::Summary:
        return "summary";
      case MetricType::Untyped:
        return "untyped";
      case MetricType::Histogram:
        return "histogram";
    }
    return "untyped";
  }

  void Reject(std::uint32_t arrival, std::string text) { errors_.emplace_back(arrival, std::move(text)); }

  DescState& StateOf(const Desc& desc) {
    if (&desc == lastDesc_) return *lastState_;
    auto [it, fresh] = descs_.try_emplace(&desc);
    DescState& state = it->second;
    if (fresh) Prepare(desc, state);
    lastDesc_ = &desc;
    lastState_ = &state;
    return state;
  }

  void Prepare(const Desc& desc, DescState& state) {
    Arena& arena = *out_.arena_;
    state.error = DescError(desc);
    state.help = arena.Copy(desc.help);
    auto [it, fresh] = families_.try_emplace(desc.name);
    state.family = &it->second;
    if (fresh) it->second.name = arena.Copy(desc.name);
    state.order.resize(desc.labelNames.size());
    for (std::uint32_t i = 0; i < state.order.size(); ++i) state.order[i] = i;
    std::sort(state.order.begin(), state.order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return desc.labelNames[a] < desc.labelNames[b]; });
    for (std::uint32_t i : state.order) state.sortedNames.push_back(arena.Copy(desc.labelNames[i]));
  }

 public:
  // Why a descriptor cannot be used, or an empty text.
  static std::string DescError(const Desc& desc) {
    if (!IsValidMetricName(desc.name)) return "invalid metric name " + QuoteText(desc.name);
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
  Gathering& out_;
  std::uint32_t arrivals_ = 0;
  std::unordered_map<std::string, PendingFamily> families_;
  std::unordered_map<const Desc*, DescState> descs_;
  const Desc* lastDesc_ = nullptr;
  DescState* lastState_ = nullptr;
  std::vector<std::pair<std::uint32_t, std::string>> errors_;
};

Gathering::Gathering() = default;
Gathering::Gathering(Gathering&&) noexcept = default;
Gathering& Gathering::operator=(Gathering&&) noexcept = default;
Gathering::~Gathering() = default;

Registry::Registry() = default;
Registry::~Registry() = default;

std::string Registry::Register(std::shared_ptr<Collector> collector) {
  if (!collector) return "cannot register an empty collector";
  std::vector<const Desc*> descs;
  collector->Describe(descs);
  for (const Desc* desc : descs) {
    std::string error = Gatherer::DescError(*desc);
    if (!error.empty()) return error;
  }
  std::unique_lock lock(mutex_);
  for (const Desc* desc : descs) {
    for (const auto& registered : descriptors_) {
      for (const Desc* other : registered) {
        if (other->name != desc->name) continue;
        if (other->help == desc->help && other->labelNames == desc->labelNames) {
          return "duplicate metrics collector registration attempted: " + QuoteText(desc->name) +
                 " is already described";
        }
        return "a previously registered descriptor with the same name " + QuoteText(desc->name) +
               " has different label names or a different help text";
      }
    }
  }
  collectors_.push_back(std::move(collector));
  descriptors_.push_back(std::move(descs));
  return {};
}

Gathering Registry::Gather() const {
  Gathering result;
  Gatherer gatherer(result);
  {
    std::shared_lock lock(mutex_);
    for (const auto& collector : collectors_) collector->Collect(gatherer);
  }
  gatherer.Finish();
  return result;
}

}  // namespace metrics
