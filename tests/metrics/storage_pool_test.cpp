// The storage pool picks the largest idle storage for a gathering, holds what pages being made
// give back, and between pages keeps only the small storage, giving the large back.
#include "internal/storage_pool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "internal/gather_from.hpp"
#include "support/collectors.hpp"

namespace metrics {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// Storage from the pool whose arena has grown to about `bytes`.
std::unique_ptr<GatherStorage> Grown(StoragePool& pool, std::size_t bytes) {
  std::unique_ptr<GatherStorage> storage = pool.Take();
  storage->arena.Allocate(bytes, 1);
  return storage;
}

TEST(StoragePool, BetweenPagesKeepsOnlyTheSmallStorage) {
  StoragePool pool;
  {
    StoragePool::PageScope page(pool);
    std::unique_ptr<GatherStorage> small = Grown(pool, 1000);
    std::unique_ptr<GatherStorage> large = Grown(pool, 8 * kMiB);
    std::unique_ptr<GatherStorage> larger = Grown(pool, 12 * kMiB);
    std::unique_ptr<GatherStorage> overgrown =
        Grown(pool, StoragePool::kMostKept + kMiB);  // mapped, untouched
    for (auto* storage : {&small, &large, &larger, &overgrown}) pool.Give(std::move(*storage));
    EXPECT_EQ(pool.CurrentFigures().largeCount, 2u) << "while a page is being made, both large ones are held";

    std::unique_ptr<GatherStorage> taken = pool.Take();
    EXPECT_GE(taken->BufferBytes(), 12 * kMiB) << "a gathering takes the largest";
    EXPECT_EQ(taken->pool, &pool);
    pool.Give(std::move(taken));
  }
  const StoragePool::Figures between = pool.CurrentFigures();
  EXPECT_EQ(between.largeCount, 0u) << "large storage goes back to the system";
  EXPECT_EQ(between.idleLarge, 0u);
  EXPECT_GT(between.idle, 0u) << "the small one stays";
  EXPECT_LE(between.idle, kMiB);
  EXPECT_GE(between.largest, 12 * kMiB) << "what the largest gathering filled is still known";
}

// A gathering made from the pool's storage gives it back when it ends, its buffers as they
// were grown, and the next gathering of the page fills them.
TEST(StoragePool, AGatheringGivesItsStorageBackWhenItEnds) {
  StoragePool pool;
  StoragePool::PageScope page(pool);
  std::vector<testsupport::Row> rows;
  for (int i = 0; i < 5000; ++i) rows.push_back({{"tenant-" + std::to_string(i)}, static_cast<double>(i)});
  testsupport::ListCollector collector({"pooled", "Pooled.", {"tenant"}}, MetricType::Gauge, rows);
  const Collector* const only[] = {&collector};
  const GatherStorage* first = nullptr;
  {
    Gathering gathering = GatherFrom(only, nullptr, &pool);
    ASSERT_EQ(gathering.families().size(), 1u);
    first = gathering.storage();
    EXPECT_EQ(pool.CurrentFigures().idle, 0u);
  }
  EXPECT_GT(pool.CurrentFigures().idle, 0u);
  Gathering again = GatherFrom(only, nullptr, &pool);
  EXPECT_EQ(again.storage(), first);
  EXPECT_EQ(again.families().front().samples.size(), rows.size());
  EXPECT_EQ(pool.CurrentFigures().idle, 0u);
}

}  // namespace
}  // namespace metrics
