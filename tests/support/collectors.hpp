// Collectors that send fixed samples, for driving the registry and the handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/collector.hpp"

namespace testsupport {

using metrics::Collector;
using metrics::Desc;
using metrics::MetricType;
using metrics::SampleSink;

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

// Sends rows that a test changes between gatherings, and reports a version that moves with
// every change, as a collector over a store that sweeps fill would. Counts its gatherings.
class VersionedCollector : public Collector {
 public:
  VersionedCollector(Desc desc, std::vector<Row> rows) : desc_(std::move(desc)), rows_(std::move(rows)) {}

  void Describe(std::vector<const Desc*>& out) const override { out.push_back(&desc_); }
  void Collect(SampleSink& out) const override {
    std::vector<Row> rows;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      rows = rows_;
      hook = duringCollect_;
    }
    collects_.fetch_add(1);
    for (const Row& row : rows) {
      std::vector<std::string_view> values(row.labelValues.begin(), row.labelValues.end());
      out.Gauge(desc_, values, row.value);
    }
    if (hook) hook();
  }
  std::optional<std::uint64_t> ChangeVersion() const override { return version_.load(); }

  // Replaces the rows; the version moves once they are in place.
  void Set(std::vector<Row> rows) {
    {
      std::lock_guard lock(mutex_);
      rows_ = std::move(rows);
    }
    version_.fetch_add(1);
  }
  // Runs after the rows of every later gathering have been sent.
  void SetDuringCollect(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    duringCollect_ = std::move(hook);
  }
  int collects() const { return collects_.load(); }

 private:
  Desc desc_;
  mutable std::mutex mutex_;
  std::vector<Row> rows_;
  std::function<void()> duringCollect_;
  std::atomic<std::uint64_t> version_{1};
  mutable std::atomic<int> collects_{0};
};

// Shows another collector as one that reports no version, so that a registry of such views
// gathers everything at every scrape: the reference a page with kept families must equal.
class UnversionedView : public Collector {
 public:
  explicit UnversionedView(std::shared_ptr<const Collector> inner) : inner_(std::move(inner)) {}
  void Describe(std::vector<const Desc*>& out) const override { inner_->Describe(out); }
  void Collect(SampleSink& out) const override { inner_->Collect(out); }

 private:
  std::shared_ptr<const Collector> inner_;
};

// Sends whatever the test gives it, descriptors included.
class ScriptCollector : public Collector {
 public:
  explicit ScriptCollector(std::function<void(SampleSink&)> script) : script_(std::move(script)) {}
  void Describe(std::vector<const Desc*>&) const override {}
  void Collect(SampleSink& out) const override { script_(out); }

 private:
  std::function<void(SampleSink&)> script_;
};

inline std::shared_ptr<ListCollector> Gauges(Desc desc, std::vector<Row> rows) {
  return std::make_shared<ListCollector>(std::move(desc), MetricType::Gauge, std::move(rows));
}

}  // namespace testsupport
