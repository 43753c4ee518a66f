// Collectors that send fixed samples, for driving the registry and the handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/collector.hpp"

namespace metrics::testing {

struct Row {
  std::vector<std::string> labelValues;
  double value;
};

// Sends the rows of one descriptor, in order.
class ListCollector : public Collector {
 public:
  ListCollector(Desc desc, MetricType type, std::vector<Row> rows)
      : desc_(std::move(desc)), type_(type), rows_(std::move(rows)) {}

  void Describe(std::vector<const Desc*>& out) const override { out.push_back(&desc_); }
  void Collect(SampleSink& out) const override {
    for (const Row& row : rows_) {
      std::vector<std::string_view> values(row.labelValues.begin(), row.labelValues.end());
      out.Send(desc_, type_, values, row.value);
    }
  }

 private:
  Desc desc_;
  MetricType type_;
  std::vector<Row> rows_;
};

inline std::shared_ptr<ListCollector> Gauges(Desc desc, std::vector<Row> rows) {
  return std::make_shared<ListCollector>(std::move(desc), MetricType::Gauge, std::move(rows));
}

}  // namespace metrics::testing
