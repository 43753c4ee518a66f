#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "metrics/registry.hpp"

namespace metrics {
namespace {

// Sends a fixed list of samples of one descriptor.
class ListCollector : public Collector {
 public:
  struct Row {
    std::vector<std::string> labelValues;
    double value;
  };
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

std::string Render(const Sample& s) {
  std::string out;
  for (const LabelPair& l : s.labels) out += std::string(l.name) + "=" + std::string(l.value) + ",";
  return out;
}

TEST(Gather, SortsFamiliesByNameAndSamplesByLabelValuesInNameOrder) {
  Registry registry;
  Desc fw{"zz_fw", "fw", {"name", "serial", "version", "tenant"}};
  Desc ep{"aa_ep", "ep", {"tenant", "status", "type"}};
  ASSERT_EQ(registry.Register(std::make_shared<ListCollector>(
                fw, MetricType::Gauge,
                std::vector<ListCollector::Row>{{{"b", "2", "v", "t"}, 1}, {{"a", "9", "v", "t"}, 0}})),
            "");
  ASSERT_EQ(registry.Register(std::make_shared<ListCollector>(
                ep, MetricType::Gauge,
                std::vector<ListCollector::Row>{{{"acme", "good", "workstation"}, 3},
                                                {{"acme", "bad", "server"}, 1},
                                                {{"beta", "bad", "server"}, 2},
                                                {{"acme", "good", "server"}, 4}})),
            "");
  Gathering g = registry.Gather();
  ASSERT_TRUE(g.errors().empty());
  ASSERT_EQ(g.families().size(), 2u);
  EXPECT_EQ(g.families()[0].name, "aa_ep");
  EXPECT_EQ(g.families()[1].name, "zz_fw");
  std::vector<std::string> ep_rows;
  for (const Sample& s : g.families()[0].samples) ep_rows.push_back(Render(s));
  EXPECT_EQ(ep_rows, (std::vector<std::string>{
                         "status=bad,tenant=acme,type=server,",
                         "status=bad,tenant=beta,type=server,",
                         "status=good,tenant=acme,type=server,",
                         "status=good,tenant=acme,type=workstation,",
                     }));
  EXPECT_EQ(Render(g.families()[1].samples[0]), "name=a,serial=9,tenant=t,version=v,");
}

}  // namespace
}  // namespace metrics
