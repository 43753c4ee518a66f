// The storage pool: gatherings' buffers kept for the next gatherings, so that the gatherings of
// a page fill memory already mapped rather than paying for fresh memory (and its page faults)
// each; between pages it holds only what small gatherings need. Owned by what serves pages (see
// PageGathering); a gathering's storage knows the pool it came from and goes back to it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/gather_storage.hpp"

namespace metrics {

class StoragePool {
 public:
  // Storage whose arena an unusual page grew past this is let go rather than held for ever.
  static constexpr std::size_t kMostKept = 256u << 20;

  StoragePool() = default;
  StoragePool(const StoragePool&) = delete;
  StoragePool& operator=(const StoragePool&) = delete;
  ~StoragePool();

  // Storage for a gathering from nothing: the idle storage picked (see TakeIdle), else new.
  std::unique_ptr<GatherStorage> Take();
  // Gives a gathering that rested (and so holds no buffers) the buffers of the idle storage
  // picked, when there is one.
  void FillBuffers(GatherStorage& storage);
  // The storage of a gathering that is no longer needed: cleared, and kept as the rule says
  // (see Keep).
  void Give(std::unique_ptr<GatherStorage> storage);
  // The buffers of a gathering that rests, taken from it and kept as the rule says.
  void GiveBuffers(GatherStorage& storage);

  // Lives as long as a page (its gathering and its writing): while any does, idle storage is
  // held for the page's next gatherings; when the last ends, the rule for the time between
  // pages applies (see Keep).
  class PageScope {
   public:
    explicit PageScope(StoragePool& pool);
    PageScope(PageScope&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    PageScope& operator=(PageScope&&) = delete;
    ~PageScope();

   private:
    StoragePool* pool_;
  };

  // What the pool holds. For tests.
  struct Figures {
    std::size_t idle = 0;        // the buffers held for later gatherings
    std::size_t idleLarge = 0;   // of which in storage over what a small gathering needs
    std::size_t largeCount = 0;  // the number of such storages
    std::size_t largest = 0;     // the most buffer memory one gathering has filled
  };
  Figures CurrentFigures() const;

 private:
  using Idle = std::vector<std::unique_ptr<GatherStorage>>;
  // The one choice of idle storage: the largest, which the largest gathering fills without new
  // memory (a small gathering's storage is left for the small ones). None when none is idle.
  std::unique_ptr<GatherStorage> TakeIdle();
  // The one rule of what idle storage is kept; what it does not keep is moved to `letGo`, to be
  // unmapped outside the lock.
  void Keep(Idle& letGo);

  mutable std::mutex mutex_;
  Idle idle_;
  std::size_t pages_ = 0;    // being made
  std::size_t largest_ = 0;  // the most buffer memory one gathering has filled
};

}  // namespace metrics
