#include "inventory/concurrent_map.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Record {
  std::string id;
  int version = 0;
};

using RecordMap = inventory::ConcurrentMap<std::string, Record>;

// Everything a range visits, keyed; fails the test when a key comes twice.
std::map<std::string, Record> visitAll(const RecordMap& map) {
  std::map<std::string, Record> seen;
  map.range([&](const std::string& key, const RecordMap::Value& value) {
    EXPECT_NE(value, nullptr) << key;
    EXPECT_TRUE(seen.emplace(key, *value).second) << "visited twice: " << key;
    return true;
  });
  return seen;
}

TEST(ConcurrentMap, StoresErasesAndRanges) {
  // Each case runs its operations on a fresh map and states what a range then finds.
  struct Op {
    enum { Store, Erase } kind;
    std::string key;
    int version = 0;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::map<std::string, int> expected;  // key -> version
  } cases[] = {
      {"empty map visits nothing", {}, {}},
      {"one store", {{Op::Store, "t1", 1}}, {{"t1", 1}}},
      {"same key twice keeps one entry with the later value",
       {{Op::Store, "t1", 1}, {Op::Store, "t1", 2}},
       {{"t1", 2}}},
      {"erasing an absent key is harmless",
       {{Op::Erase, "nope"}, {Op::Store, "t1", 1}, {Op::Erase, "t2"}},
       {{"t1", 1}}},
      {"erase removes only its key",
       {{Op::Store, "t1", 1}, {Op::Store, "t2", 1}, {Op::Erase, "t1"}},
       {{"t2", 1}}},
      {"store after erase comes back",
       {{Op::Store, "t1", 1}, {Op::Erase, "t1"}, {Op::Store, "t1", 3}},
       {{"t1", 3}}},
      {"empty key is a key like any other", {{Op::Store, "", 4}}, {{"", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordMap map;
    for (const Op& op : c.ops) {
      if (op.kind == Op::Store) {
        map.store(op.key, Record{op.key, op.version});
      } else {
        map.erase(op.key);
      }
    }
    std::map<std::string, int> found;
    for (const auto& [key, record] : visitAll(map)) {
      EXPECT_EQ(record.id, key);
      found[key] = record.version;
    }
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(map.size(), c.expected.size());
    for (const auto& [key, version] : c.expected) {
      auto value = map.load(key);
      ASSERT_NE(value, nullptr) << key;
      EXPECT_EQ(value->version, version);
    }
  }
}

TEST(ConcurrentMap, SeesEveryKeyOnceAcrossShards) {
  RecordMap map;
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i) map.store(std::to_string(i), Record{std::to_string(i), i});
  auto seen = visitAll(map);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen.at(std::to_string(i)).version, i);
}

// Each key is kept once, in its entry: a replaced or erased entry takes its copy of the key
// with it, and the key stays findable through the entry that replaced it.
TEST(ConcurrentMap, KeysStayFindableAfterTheEntriesThatBroughtThemAreGone) {
  RecordMap map;
  constexpr int kCount = 200;
  // Keys too long to be kept inside the string itself, each made anew for every store.
  auto keyOf = [](int i) { return "firewall-" + std::to_string(i) + std::string(40, 'k'); };
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < kCount; ++i) map.store(keyOf(i), Record{keyOf(i), round});
  }
  for (int i = 0; i < kCount; i += 2) map.erase(keyOf(i));
  // Texts of the same size written over the memory the replaced entries' keys had.
  std::vector<std::string> overwrite(3 * kCount, std::string(keyOf(0).size(), '#'));
  // More keys than before: the shards' indexes grow and place every key again.
  for (int i = kCount; i < 4 * kCount; ++i) map.store(keyOf(i), Record{keyOf(i), 1});

  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(keyOf(i));
    const auto value = map.load(keyOf(i));
    if (i % 2 == 0) {
      EXPECT_EQ(value, nullptr);
      continue;
    }
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->version, 3);
    map.store(keyOf(i), Record{keyOf(i), 4});
    EXPECT_EQ(map.load(keyOf(i))->version, 4);
  }
  const auto seen = visitAll(map);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount / 2 + 3 * kCount));
  EXPECT_EQ(map.size(), seen.size());
  for (const auto& [key, record] : seen) EXPECT_EQ(record.id, key);
  for (int i = 1; i < kCount; i += 2) map.erase(keyOf(i));
  EXPECT_EQ(map.size(), static_cast<std::size_t>(3 * kCount));
}

TEST(ConcurrentMap, VisitorReturningFalseStopsTheRange) {
  for (int stopAfter : {1, 2, 10}) {
    RecordMap map;
    for (int i = 0; i < 50; ++i) map.store(std::to_string(i), Record{std::to_string(i), i});
    int visits = 0;
    map.range([&](const std::string&, const RecordMap::Value&) { return ++visits < stopAfter; });
    EXPECT_EQ(visits, stopAfter);
  }
}

TEST(ConcurrentMap, NullValueIsNotStored) {
  RecordMap map;
  map.store("t1", RecordMap::Value{});
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.load("t1"), nullptr);
}

TEST(ConcurrentMap, ValueKeptByAReaderOutlivesItsReplacementAndErasure) {
  RecordMap map;
  map.store("t1", Record{"t1", 1});
  RecordMap::Value kept;
  map.range([&](const std::string&, const RecordMap::Value& value) {
    kept = value;
    return true;
  });
  map.store("t1", Record{"t1", 2});
  map.erase("t1");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->version, 1);
  EXPECT_EQ(map.load("t1"), nullptr);
}

TEST(ConcurrentMap, ReplacedValueIsFreedOnceNoReaderHoldsIt) {
  // A value replaced while a range still sees it must not outlive the next write.
  for (bool eraseLast : {false, true}) {
    SCOPED_TRACE(eraseLast ? "then erased" : "then stored again");
    RecordMap map;
    auto first = std::make_shared<const Record>(Record{"t1", 1});
    std::weak_ptr<const Record> watch = first;
    map.store("t1", std::move(first));
    map.range([&](const std::string& key, const RecordMap::Value&) {
      map.store(key, Record{key, 2});
      return true;
    });
    EXPECT_EQ(map.load("t1")->version, 2);
    if (eraseLast) {
      map.erase("t1");
    } else {
      map.store("t1", Record{"t1", 3});
    }
    EXPECT_TRUE(watch.expired());
  }
}

TEST(ConcurrentMap, RangeStartedBeforeAStoreKeepsItsOwnView) {
  // Entries stored during a range may or may not be seen, but the range must not see a key
  // twice nor a value half-replaced: the visitor here replaces every key it visits.
  RecordMap map;
  for (int i = 0; i < 200; ++i) map.store(std::to_string(i), Record{std::to_string(i), 0});
  std::map<std::string, int> seen;
  map.range([&](const std::string& key, const RecordMap::Value& value) {
    EXPECT_TRUE(seen.emplace(key, value->version).second) << "visited twice: " << key;
    if (value->version == 0) {
      map.store(key, Record{key, 1});
      map.store(key + "-new", Record{key + "-new", 1});
    }
    return true;
  });
  EXPECT_GE(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen.at(std::to_string(i)), 0) << i;
  EXPECT_EQ(map.size(), 400u);
}

TEST(ConcurrentMap, StoreDoesNotWaitForASlowVisitor) {
  RecordMap map;
  for (int i = 0; i < 64; ++i) map.store(std::to_string(i), Record{std::to_string(i), 0});
  bool storedWhileVisiting = false;
  map.range([&](const std::string&, const RecordMap::Value&) {
    // Another thread stores into every shard while this visitor is still running; it must
    // finish without waiting for the range.
    auto writer = std::async(std::launch::async, [&] {
      for (int i = 0; i < 64; ++i) map.store(std::to_string(i), Record{std::to_string(i), 1});
      map.erase("0");
    });
    storedWhileVisiting = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return false;
  });
  EXPECT_TRUE(storedWhileVisiting);
  EXPECT_EQ(map.size(), 63u);
}

}  // namespace

namespace {

struct SameId {
  bool operator()(const Record& a, const Record& b) const { return a.id == b.id; }
};
using JudgedMap = inventory::ConcurrentMap<std::string, Record, 4, std::hash<std::string>, SameId>;

TEST(ConcurrentMap, VersionCountsTheStoresAndErasesThatChangedTheMap) {
  // Each case starts from a map holding "a" (id "a"), runs one operation and says whether the
  // version moved, for a map judging records the same by their id and for one that never does.
  struct Case {
    const char* name;
    bool erase;
    std::string key;
    std::string id;
    bool movesJudged;
    bool movesByDefault;
  } cases[] = {
      {"a new key", false, "b", "b", true, true},
      {"a record judged the same (same id, other fields)", false, "a", "a", false, true},
      {"a different record under the key", false, "a", "other", true, true},
      {"erasing the key", true, "a", "", true, true},
      {"erasing an absent key", true, "zz", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JudgedMap judged;
    RecordMap plain;
    judged.store("a", Record{"a", 1});
    plain.store("a", Record{"a", 1});
    const std::uint64_t judgedBefore = judged.version();
    const std::uint64_t plainBefore = plain.version();
    EXPECT_GT(judgedBefore, 0u) << "the first store is a change";
    if (c.erase) {
      judged.erase(c.key);
      plain.erase(c.key);
    } else {
      judged.store(c.key, Record{c.id, 2});
      plain.store(c.key, Record{c.id, 2});
    }
    EXPECT_EQ(judged.version() != judgedBefore, c.movesJudged);
    EXPECT_EQ(plain.version() != plainBefore, c.movesByDefault);
    EXPECT_GE(judged.version(), judgedBefore) << "never goes back";
    // A store judged the same still replaces the value.
    if (!c.erase && c.key == "a") {
      EXPECT_EQ(judged.load("a")->version, 2);
    }
  }
}

struct SameVersion {
  bool operator()(const Record& a, const Record& b) const { return a.version == b.version; }
};
using TwiceJudgedMap =
    inventory::ConcurrentMap<std::string, Record, 4, std::hash<std::string>, SameId, SameVersion>;

TEST(ConcurrentMap, EachJudgementCountsTheChangesItSees) {
  // From a map holding "a" (id "a", version 1): whether each count moved.
  struct Case {
    const char* name;
    bool erase;
    std::string key;
    Record record;
    bool movesById;
    bool movesByVersion;
  } cases[] = {
      {"the same record", false, "a", {"a", 1}, false, false},
      {"another id only", false, "a", {"b", 1}, true, false},
      {"another version only", false, "a", {"a", 2}, false, true},
      {"both", false, "a", {"b", 2}, true, true},
      {"a new key moves every count", false, "n", {"a", 1}, true, true},
      {"erasing moves every count", true, "a", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwiceJudgedMap map;
    map.store("a", Record{"a", 1});
    const std::uint64_t byId = map.version(0), byVersion = map.version(1);
    EXPECT_EQ(map.version(), byId) << "the first judgement's count is the map's version";
    if (c.erase) {
      map.erase(c.key);
    } else {
      map.store(c.key, c.record);
    }
    EXPECT_EQ(map.version(0) != byId, c.movesById);
    EXPECT_EQ(map.version(1) != byVersion, c.movesByVersion);
  }
}

// A reader that reads the version, then ranges, must find every change counted in what it
// read: writers count a change only once it is in place. (Run under ThreadSanitizer too.)
TEST(ConcurrentMapConcurrency, VersionReadBeforeARangeCoversWhatTheRangeFinds) {
  JudgedMap map;
  constexpr int kKeys = 64;
  constexpr int kRounds = 200;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 1; round <= kRounds; ++round) {
      // Each key's id carries the round: every store is a change, counted once.
      for (int i = 0; i < kKeys; ++i) map.store(std::to_string(i), Record{std::to_string(round), round});
    }
    done = true;
  });
  int checks = 0;
  while (!done.load() || checks == 0) {
    const std::uint64_t version = map.version();
    long rounds = 0;  // the stores the range finds in place, counted by their rounds
    map.range([&](const std::string&, const RecordMap::Value& value) {
      rounds += value->version;
      return true;
    });
    // Every store counted in `version` is in place: the range sees at least that many.
    EXPECT_GE(static_cast<std::uint64_t>(rounds), version);
    ++checks;
  }
  writer.join();
  EXPECT_EQ(map.version(), static_cast<std::uint64_t>(kKeys * kRounds));
}

}  // namespace
