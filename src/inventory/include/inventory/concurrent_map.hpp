// A map that many threads may store into, erase from and range over at once.
//
// Values are immutable once stored: each is held as a std::shared_ptr<const V>, so a reader
// may keep one after its range has moved on, and replacing a key never touches the value a
// reader already holds.
//
// Why the shape: a scrape ranges over the whole map while a sweep keeps storing into it for
// minutes. The entries are split over shards, each with its own lock, and each shard keeps
// a cached, immutable list of its entries that is rebuilt only after a store or erase made it
// stale. A range takes one shard's lock just long enough to pick up (or rebuild) that list,
// then visits it with no lock held. So a range never holds a lock that stores need for
// longer than one shard's copy, a slow visitor never delays a store, and repeated ranges over
// an unchanged map share the same lists instead of copying. What a range leaves behind when
// writers replaced entries under it is freed by the next writer, not by the range.
//
// The map also counts its changes: version() grows with every store or erase that changed
// what the map holds, so that a reader can keep what it made from the map for as long as the
// version stays the same. A store whose value is the same as the one it replaces, as `Same`
// judges, is no change; by default every store is one. Readers that make something of
// different parts of a value can each have a count of their own: every further judgement
// (`MoreSame`) keeps one, version(1), version(2)..., so that a change of one part leaves what
// was made of the others standing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inventory {

// The default judgement of ConcurrentMap: every store changes the map.
struct NeverSame {
  template <class V>
  bool operator()(const V&, const V&) const {
    return false;
  }
};

template <class K, class V, std::size_t ShardCount = 32, class Hash = std::hash<K>, class Same = NeverSame,
          class... MoreSame>
class ConcurrentMap {
  static_assert(ShardCount > 0);
  static constexpr std::size_t kJudgements = 1 + sizeof...(MoreSame);

 public:
  using Key = K;
  using Value = std::shared_ptr<const V>;

  ConcurrentMap() = default;
  ConcurrentMap(const ConcurrentMap&) = delete;
  ConcurrentMap& operator=(const ConcurrentMap&) = delete;

  // Inserts the value or replaces, whole, the one already stored under the key.
  void store(K key, V value) { store(std::move(key), std::make_shared<const V>(std::move(value))); }

  // As above, for a value already shared; a null value is not stored.
  void store(K key, Value value) {
    if (!value) return;
    auto entry = std::make_shared<const Entry>(Entry{std::move(key), std::move(value)});
    Shard& shard = shardOf(entry->key);
    // Whatever the store releases is destroyed after the lock is let go: an endpoint list
    // or a stale snapshot can be large, and other threads should not wait for its freeing.
    EntryPtr replaced;
    Snapshot staleSnapshot;
    std::vector<Snapshot> retired;
    {
      std::lock_guard lock(shard.mutex);
      staleSnapshot = std::move(shard.snapshot);
      retired.swap(shard.retired);
      auto it = shard.entries.find(IndexKey(entry->key));
      if (it == shard.entries.end()) {
        shard.entries.emplace(IndexKey(entry->key), std::move(entry));
        changed();
        return;
      }
      // The index's key may be a view of the replaced entry's key: the node is taken out and
      // put back under the new entry's, which allocates nothing.
      auto node = shard.entries.extract(it);
      replaced = std::move(node.mapped());
      node.key() = IndexKey(entry->key);
      node.mapped() = std::move(entry);
      const Entry& stored = *shard.entries.insert(std::move(node)).position->second;
      judge(*replaced->value, *stored.value);
    }
  }

  // Removes the entry under the key when there is one; erasing an absent key does nothing.
  void erase(const K& key) {
    Shard& shard = shardOf(key);
    EntryPtr removed;
    Snapshot staleSnapshot;
    std::vector<Snapshot> retired;
    {
      std::lock_guard lock(shard.mutex);
      auto it = shard.entries.find(IndexKey(key));
      if (it == shard.entries.end()) return;
      removed = std::move(it->second);
      shard.entries.erase(it);
      staleSnapshot = std::move(shard.snapshot);
      retired.swap(shard.retired);
      changed();
    }
  }

  // The value stored under the key, or null.
  Value load(const K& key) const {
    const Shard& shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.entries.find(IndexKey(key));
    return it == shard.entries.end() ? nullptr : it->second->value;
  }

  // Calls visit(const K&, const Value&) for each entry until it returns false. Each key is
  // visited at most once; entries stored or erased meanwhile may or may not be seen; the
  // order is unspecified. No lock is held while the visitor runs, so it may call back into
  // this map.
  template <class Visitor>
  void range(Visitor&& visit) const {
    for (const Shard& shard : shards_) {
      Snapshot snapshot = snapshotOf(shard);
      bool more = true;
      const std::vector<EntryPtr>& entries = *snapshot;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        prefetchAhead(entries, i);
        const EntryPtr& entry = entries[i];
        if (!std::invoke(visit, entry->key, entry->value)) {
          more = false;
          break;
        }
      }
      release(shard, std::move(snapshot));
      if (!more) return;
    }
  }

  // Grows with every store or erase that changed the map as judgement number `judgement`
  // sees it (0: `Same`, 1: the first of `MoreSame`...); never goes back. A reader that
  // reads it before ranging and finds it unchanged later has seen every change made since:
  // the count goes up under the shard's lock, with the change it counts, so a range that
  // starts after the count was read finds the change in place.
  std::uint64_t version(std::size_t judgement = 0) const {
    return versions_.at(judgement).load(std::memory_order_acquire);
  }

  // The number of entries; only a hint while other threads write.
  std::size_t size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) {
      std::lock_guard lock(shard.mutex);
      total += shard.entries.size();
    }
    return total;
  }

 private:
  // The key is kept beside the value so that a snapshot is a list of pointers: making one
  // copies no key and allocates nothing per entry. It is the key's only copy when the shards'
  // indexes view it (below).
  struct Entry {
    K key;
    Value value;
  };
  using EntryPtr = std::shared_ptr<const Entry>;
  using Snapshot = std::shared_ptr<const std::vector<EntryPtr>>;

  // A shard finds an entry by its key; a text key is found through a view of the entry's own
  // copy, so that each key is kept once (the standard hashes a text and its view alike).
  static constexpr bool kViewedKeys =
      std::is_same_v<K, std::string> && std::is_same_v<Hash, std::hash<std::string>>;
  using IndexKey = std::conditional_t<kViewedKeys, std::string_view, K>;
  using IndexHash = std::conditional_t<kViewedKeys, std::hash<std::string_view>, Hash>;

  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<IndexKey, EntryPtr, IndexHash> entries;
    // The entries as a list, or null when a store or erase has made it stale.
    mutable Snapshot snapshot;
    // Stale snapshots handed back by ranges, freed by the next store or erase.
    mutable std::vector<Snapshot> retired;
  };

  // Each entry and its value lie where their store put them, apart from the others: a range
  // asks for the entries a few places ahead, and for the values and keys of those nearer,
  // whose entries have come by then, so that visiting them seldom waits for memory. (Always
  // inlined: as a call of its own, the compiler would see a function without effect and
  // drop it.)
  [[gnu::always_inline]] static void prefetchAhead(const std::vector<EntryPtr>& entries, std::size_t i) {
    constexpr std::size_t kEntriesAhead = 8;
    constexpr std::size_t kValuesAhead = 4;
    if (i + kEntriesAhead < entries.size()) __builtin_prefetch(entries[i + kEntriesAhead].get());
    if (i + kValuesAhead < entries.size()) {
      const Entry& next = *entries[i + kValuesAhead];
      __builtin_prefetch(next.value.get());
      if constexpr (requires { next.key.data(); }) __builtin_prefetch(next.key.data());
    }
  }

  // Ends a range's use of a shard's snapshot. A snapshot that went stale meanwhile may be the
  // last holder of entries that writers replaced; it is left for the next store or erase of
  // the shard to free. Freeing memory that another thread allocated can mean waiting for
  // that thread's allocator lock, and a range must not wait for writers.
  static void release(const Shard& shard, Snapshot snapshot) {
    std::lock_guard lock(shard.mutex);
    if (shard.snapshot != snapshot) shard.retired.push_back(std::move(snapshot));
  }

  static Snapshot snapshotOf(const Shard& shard) {
    std::lock_guard lock(shard.mutex);
    if (!shard.snapshot) {
      auto list = std::make_shared<std::vector<EntryPtr>>();
      list->reserve(shard.entries.size());
      for (const auto& [key, entry] : shard.entries) list->push_back(entry);
      shard.snapshot = std::move(list);
    }
    return shard.snapshot;
  }

  // Every count moves: a key came or went.
  void changed() {
    for (auto& version : versions_) version.fetch_add(1, std::memory_order_acq_rel);
  }
  // A value replaced another: each count moves when its judgement finds the two different.
  void judge(const V& before, const V& after) {
    const bool same[kJudgements] = {Same{}(before, after), MoreSame{}(before, after)...};
    for (std::size_t i = 0; i < kJudgements; ++i) {
      if (!same[i]) versions_[i].fetch_add(1, std::memory_order_acq_rel);
    }
  }

  Shard& shardOf(const K& key) { return shards_[Hash{}(key) % ShardCount]; }
  const Shard& shardOf(const K& key) const { return shards_[Hash{}(key) % ShardCount]; }

  std::array<Shard, ShardCount> shards_;
  std::array<std::atomic<std::uint64_t>, kJudgements> versions_{};
};

}  // namespace inventory
