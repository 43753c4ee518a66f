// The collector interface: what a source of metrics implements so that a Registry can gather it.
//
// A collector owns its descriptors (one per metric family it feeds) and, at every gathering,
// sends constant samples through a SampleSink. Samples are checked and sorted by the registry;
// a collector sends them in any order.
//
// A histogram sample gives its buckets (HistogramValue) instead of one value; the page writes
// them as the `_bucket` series (label `le`), `_sum` and `_count`.
//
// A collector whose samples change only now and then can say when they did through
// ChangeVersion(); the metrics page then keeps its families, checked, sorted and encoded, and
// runs Collect again only once the version has moved. A collector that does not (the default)
// is run at every gathering.
//
//   class DoorCollector : public metrics::Collector {
//    public:
//     void Describe(std::vector<const metrics::Desc*>& out) const override { out.push_back(&open_); }
//     void Collect(metrics::SampleSink& out) const override {
//       out.Gauge(open_, {"front"}, 1);
//     }
//    private:
//     metrics::Desc open_{"door_open", "Is the door open?", {"door"}};
//   };
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

// The types of the exposition data model. The numbers are those of the protobuf enum.
enum class MetricType : std::uint8_t { Counter = 0, Gauge = 1, Summary = 2, Untyped = 3, Histogram = 4 };

// The value of one histogram sample: the observations counted below each finite upper bound
// (cumulative, so never decreasing), in increasing order of bound; the +Inf bucket is the
// count of all observations. The spans only need to live for the duration of the sink's call.
struct HistogramValue {
  std::span<const double> upperBounds;
  std::span<const std::uint64_t> cumulativeCounts;  // one per upper bound
  std::uint64_t count = 0;
  double sum = 0;
};

// Describes one metric family: its name, help text and the names of its variable labels, in the
// order in which label values are given to the sink. A descriptor must outlive every gathering
// that uses it (collectors keep theirs as members).
struct Desc {
  std::string name;
  std::string help;
  std::vector<std::string> labelNames;
};

// Receives the samples of one gathering. Label values are given in the descriptor's label
// order and are copied by the sink, so they only need to live for the duration of the call.
// Samples are sent from the thread that runs Collect.
class SampleSink {
 public:
  // A sample of one value, of any type but a histogram.
  virtual void Send(const Desc& desc, MetricType type, std::span<const std::string_view> labelValues,
                    double value) = 0;
  // A sample of a histogram family. Its descriptor must not name a label "le".
  virtual void SendHistogram(const Desc& desc, std::span<const std::string_view> labelValues,
                             const HistogramValue& value) = 0;

  void Gauge(const Desc& desc, std::span<const std::string_view> labelValues, double value) {
    Send(desc, MetricType::Gauge, labelValues, value);
  }
  void Gauge(const Desc& desc, std::initializer_list<std::string_view> labelValues, double value) {
    Send(desc, MetricType::Gauge, {labelValues.begin(), labelValues.size()}, value);
  }
  void Counter(const Desc& desc, std::span<const std::string_view> labelValues, double value) {
    Send(desc, MetricType::Counter, labelValues, value);
  }
  void Counter(const Desc& desc, std::initializer_list<std::string_view> labelValues, double value) {
    Send(desc, MetricType::Counter, {labelValues.begin(), labelValues.size()}, value);
  }
  void Histogram(const Desc& desc, std::initializer_list<std::string_view> labelValues,
                 const HistogramValue& value) {
    SendHistogram(desc, {labelValues.begin(), labelValues.size()}, value);
  }

 protected:
  ~SampleSink() = default;
};

class Collector {
 public:
  virtual ~Collector() = default;
  // Appends every descriptor this collector may send samples for. Called once, on registration.
  virtual void Describe(std::vector<const Desc*>& out) const = 0;
  // Sends the current samples. May run on several gatherings at once.
  virtual void Collect(SampleSink& out) const = 0;

  // A number that grows whenever what Collect sends may have changed, and never goes back; or
  // none when the collector cannot tell. It is read before Collect runs, and the samples that
  // Collect then sends are kept under the number read: so a change made while Collect runs must
  // move the number after the change is visible to Collect, never before it. Two calls that give
  // the same number promise that Collect would send the same samples in the same order.
  virtual std::optional<std::uint64_t> ChangeVersion() const { return std::nullopt; }
};

}  // namespace metrics
