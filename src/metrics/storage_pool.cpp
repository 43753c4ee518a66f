#include "internal/storage_pool.hpp"

#include <algorithm>

namespace metrics {
namespace {

// A handful covers the scrapes that usually overlap.
constexpr std::size_t kMaxIdle = 4;
// Storage up to this size is what the small gatherings of every scrape need.
constexpr std::size_t kSmallStorage = 1 << 20;

}  // namespace

StoragePool::~StoragePool() = default;

std::unique_ptr<GatherStorage> StoragePool::TakeIdle() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  auto largest = std::max_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
    return a->BufferBytes() < b->BufferBytes();
  });
  std::unique_ptr<GatherStorage> storage = std::move(*largest);
  idle_.erase(largest);
  return storage;
}

// While pages are being made, a few storages are held (the largest first) for their next
// gatherings: what a resting gathering gives up is what the next one fills. Between pages only
// storage a small gathering needs is held; large storage goes back to the system, and the next
// rebuilt page maps its storage afresh in huge pages (see Pages), at a few faults for the whole.
void StoragePool::Keep(Idle& letGo) {
  std::sort(idle_.begin(), idle_.end(),
            [](const auto& a, const auto& b) { return a->BufferBytes() > b->BufferBytes(); });
  Idle kept;
  for (auto& storage : idle_) {
    const bool keep = kept.size() < kMaxIdle && storage->arena.capacity() <= kMostKept &&
                      (pages_ > 0 || storage->BufferBytes() <= kSmallStorage);
    (keep ? kept : letGo).push_back(std::move(storage));
  }
  idle_ = std::move(kept);
}

std::unique_ptr<GatherStorage> StoragePool::Take() {
  std::unique_ptr<GatherStorage> storage = TakeIdle();
  return storage ? std::move(storage) : std::make_unique<GatherStorage>(this);
}

void StoragePool::FillBuffers(GatherStorage& storage) {
  if (std::unique_ptr<GatherStorage> spare = TakeIdle()) storage.SwapBuffers(*spare);
}

void StoragePool::Give(std::unique_ptr<GatherStorage> storage) {
  storage->Clear();
  Idle letGo;
  std::lock_guard lock(mutex_);
  largest_ = std::max(largest_, storage->BufferBytes());
  idle_.push_back(std::move(storage));
  Keep(letGo);
}

void StoragePool::GiveBuffers(GatherStorage& storage) {
  auto spare = std::make_unique<GatherStorage>(this);
  spare->SwapBuffers(storage);
  spare->EmptyBuffers();
  Give(std::move(spare));
}

StoragePool::PageScope::PageScope(StoragePool& pool) : pool_(&pool) {
  std::lock_guard lock(pool.mutex_);
  ++pool.pages_;
}

StoragePool::PageScope::~PageScope() {
  if (pool_ == nullptr) return;
  Idle letGo;
  std::lock_guard lock(pool_->mutex_);
  if (--pool_->pages_ == 0) pool_->Keep(letGo);
}

StoragePool::Figures StoragePool::CurrentFigures() const {
  std::lock_guard lock(mutex_);
  Figures figures;
  for (const auto& storage : idle_) {
    const std::size_t bytes = storage->BufferBytes();
    figures.idle += bytes;
    if (bytes > kSmallStorage) {
      figures.idleLarge += bytes;
      ++figures.largeCount;
    }
  }
  figures.largest = largest_;
  return figures;
}

}  // namespace metrics
