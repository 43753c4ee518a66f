#include "internal/mapped_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "internal/arena.hpp"

namespace {

// The sanitizers' runtimes keep shadow memory of their own for what was mapped, so resident
// figures say nothing about the blocks themselves under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentFiguresMeanSomething = false;
#else
constexpr bool kResidentFiguresMeanSomething = true;
#endif

// Resident anonymous memory of this process, in KiB.
long residentAnonymousKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST(MappedMemory, LargeBlocksGoBackToTheSystemWhenFreed) {
  if (!kResidentFiguresMeanSomething) GTEST_SKIP() << "resident figures are the sanitizer's";
  // A size that is no whole number of huge pages: the huge block's last one is rounded up.
  constexpr std::size_t kSize = (32u << 20) + 12345;
  for (const metrics::Pages pages : {metrics::Pages::Small, metrics::Pages::Huge}) {
    SCOPED_TRACE(pages == metrics::Pages::Huge ? "huge pages" : "small pages");
    long before = residentAnonymousKiB();
    ASSERT_GT(before, 0);
    void* block = metrics::AllocateLarge(kSize, pages);
    std::memset(block, 0x5a, kSize);
    long touched = residentAnonymousKiB();
    EXPECT_GE(touched - before, 30 * 1024) << "the block's pages were not resident once written";
    metrics::FreeLarge(block, kSize, pages);
    EXPECT_LE(residentAnonymousKiB() - before, 2 * 1024) << "the freed block stayed with the process";
  }
}

// Blocks of every size keep their bytes, next to each other; those in huge pages start at a
// huge page's boundary (else the system could back none of them with one).
TEST(MappedMemory, SmallAndLargeBlocksKeepWhatIsWrittenToThem) {
  using metrics::Pages;
  struct Case {
    std::size_t size;
    Pages pages;
  };
  const Case cases[] = {{0, Pages::Small},
                        {1, Pages::Huge},
                        {metrics::kMappedFrom - 1, Pages::Small},
                        {metrics::kMappedFrom, Pages::Huge},
                        {metrics::kHugePage - 1, Pages::Huge},
                        {3u << 20, Pages::Small},
                        {metrics::kHugePage, Pages::Huge},
                        {(5u << 20) + 4097, Pages::Huge}};
  std::vector<unsigned char*> blocks;
  for (const Case& c : cases) {
    auto* block = static_cast<unsigned char*>(metrics::AllocateLarge(c.size, c.pages));
    ASSERT_NE(block, nullptr) << c.size;
    if (c.pages == Pages::Huge && c.size >= metrics::kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % metrics::kHugePage, 0u) << c.size;
    }
    for (std::size_t i = 0; i < c.size; ++i) block[i] = static_cast<unsigned char>(i * 7 + c.size);
    blocks.push_back(block);
  }
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    for (std::size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(blocks[n][i], static_cast<unsigned char>(i * 7 + c.size)) << c.size;
    }
    metrics::FreeLarge(blocks[n], c.size, c.pages);
  }
}

template <class Vector>
void GrowAndCheck(Vector& items) {
  for (std::uint64_t i = 0; i < 1'000'000; ++i) items.push_back(i);  // crosses the mapping size many times
  EXPECT_EQ(std::accumulate(items.begin(), items.end(), std::uint64_t{0}), 999'999ull * 1'000'000ull / 2);
  items.clear();
  items.shrink_to_fit();
  EXPECT_EQ(items.capacity(), 0u);
}

TEST(MappedMemory, VectorsGrowThroughTheAllocatorAndKeepTheirItems) {
  std::vector<std::uint64_t, metrics::MappedAllocator<std::uint64_t>> items;
  GrowAndCheck(items);
  metrics::GatherVector<std::uint64_t> gathered;  // past 2 MiB in huge pages
  GrowAndCheck(gathered);
}

// The C library raises its mapping threshold each time it frees a large mapped block, after
// which blocks of that size come from the heap and stay with the process once freed.
void raiseTheHeapsMappingThreshold() {
  void* large = std::malloc(24u << 20);
  std::memset(large, 1, 24u << 20);
  std::free(large);
}

TEST(MappedMemory, ArenaReleasesItsBlocksWithItself) {
  if (!kResidentFiguresMeanSomething) GTEST_SKIP() << "resident figures are the sanitizer's";
  raiseTheHeapsMappingThreshold();
  long before = residentAnonymousKiB();
  {
    metrics::Arena arena;
    for (int i = 0; i < 40'000; ++i) arena.Copy(std::string(1000, static_cast<char>('a' + i % 26)));
    EXPECT_GE(arena.capacity(), 40'000u * 1000u);
    EXPECT_GE(residentAnonymousKiB() - before, 35 * 1024);
  }
  EXPECT_LE(residentAnonymousKiB() - before, 4 * 1024) << "the arena's blocks stayed with the process";
}

// Rolled back to an allocation in an earlier block, an arena hands out the same memory again
// and grows no further, however often that happens; what came before stays as it was.
TEST(MappedMemory, ArenaRolledBackReusesWhatItForgot) {
  metrics::Arena arena;
  std::vector<std::string_view> kept;
  for (int i = 0; i < 100; ++i)
    kept.push_back(arena.Copy(std::string(1000, static_cast<char>('a' + i % 26))));
  const std::string_view mark = arena.Copy(std::string(1000, 'M'));
  const std::size_t capacity = [&] {
    for (int i = 0; i < 1000; ++i) arena.Copy(std::string(1000, 'x'));  // several blocks on
    return arena.capacity();
  }();
  for (int round = 0; round < 20; ++round) {
    arena.RollBackTo(mark.data());
    EXPECT_EQ(arena.Copy(std::string(1000, 'N')).data(), mark.data());
    for (int i = 0; i < 1000; ++i) arena.Copy(std::string(1000, 'y'));
  }
  EXPECT_EQ(arena.capacity(), capacity);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(kept[i], std::string(1000, static_cast<char>('a' + i % 26))) << i;
}

// A kept page grows in MappedBytes from a few bytes to megabytes, is trimmed, and is refilled
// in place for the next version.
TEST(MappedBytes, GrowsKeepsItsBytesShrinksAndRefillsInPlace) {
  metrics::MappedBytes bytes;
  std::string expected;
  // Pieces of awkward sizes, from the heap's range across into the mapped one and far beyond.
  for (int i = 0; expected.size() < (3u << 20); ++i) {
    std::string piece(static_cast<std::size_t>(1 + i * 37 % 5000), static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
      std::memcpy(bytes.Reserve(piece.size()), piece.data(), piece.size());
      bytes.Commit(piece.size());
    } else {
      bytes.Append(piece);
    }
    expected += piece;
  }
  ASSERT_EQ(bytes.view(), expected);
  EXPECT_GE(bytes.capacity(), bytes.size());

  bytes.ShrinkToFit();
  EXPECT_EQ(bytes.view(), expected);
  EXPECT_LT(bytes.capacity() - bytes.size(), 4096u) << "trimmed to the page";

  const char* room = bytes.view().data();
  const std::size_t capacity = bytes.capacity();
  bytes.Clear();
  EXPECT_EQ(bytes.size(), 0u);
  bytes.Append(std::string_view(expected).substr(0, 1000));
  EXPECT_EQ(bytes.view().data(), room) << "refilled in the same memory";
  EXPECT_EQ(bytes.capacity(), capacity);

  metrics::MappedBytes moved = std::move(bytes);
  EXPECT_EQ(moved.view(), std::string_view(expected).substr(0, 1000));
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_EQ(bytes.capacity(), 0u);
  moved = metrics::MappedBytes();
  EXPECT_EQ(moved.capacity(), 0u);

  metrics::MappedBytes small;
  small.Append("abc");
  small.ShrinkToFit();
  EXPECT_EQ(small.view(), "abc");
  small.Clear();
  small.ShrinkToFit();
  EXPECT_EQ(small.capacity(), 0u);
}

}  // namespace
