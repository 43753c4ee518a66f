// Gathering: runs the collectors through a gatherer into a gathering's storage.
#include "internal/gather_from.hpp"

#include <memory>
#include <utility>

#include "internal/gather_storage.hpp"
#include "internal/gatherer.hpp"
#include "internal/storage_pool.hpp"

namespace metrics {

Gathering::Gathering() = default;
Gathering::Gathering(std::unique_ptr<GatherStorage> storage) : storage_(std::move(storage)) {}
Gathering::Gathering(Gathering&&) noexcept = default;

// Lets go of the storage held so far before taking the other's, so that it goes back to its pool.
// Without the self check, assigning a gathering to itself would give its own storage away.
Gathering& Gathering::operator=(Gathering&& other) noexcept {
  if (this != &other) {
    LetGo();
    storage_ = std::move(other.storage_);
  }
  return *this;
}

Gathering::~Gathering() { LetGo(); }

// Storage with a pool is handed to it; storage without one is freed by the reset. A default-made
// or moved-from gathering holds none, so both steps do nothing.
void Gathering::LetGo() noexcept {
  if (storage_ && storage_->pool != nullptr) storage_->pool->Give(std::move(storage_));
  storage_.reset();
}

const std::vector<Family>& Gathering::families() const {
  // Shared and static, so that the reference returned for a gathering without storage stays valid.
  static const std::vector<Family> none;
  return storage_ ? storage_->families : none;
}

const std::vector<std::string>& Gathering::errors() const {
  static const std::vector<std::string> none;
  return storage_ ? storage_->errors : none;
}

namespace {

// The storage `out` holds, cleared (given buffers when it rested), else storage from the pool.
GatherStorage& StorageOf(Gathering& out, StoragePool* pool) {
  if (GatherStorage* storage = out.storage()) {
    storage->Clear();
    if (storage->arena.capacity() == 0 && storage->pool != nullptr) storage->pool->FillBuffers(*storage);
    return *storage;
  }
  out = Gathering(pool != nullptr ? pool->Take() : std::make_unique<GatherStorage>());
  return *out.storage();
}

}  // namespace

Gathering GatherFrom(std::span<const Collector* const> collectors, SampleOrder* order, StoragePool* pool) {
  Gathering result;
  GatherInto(result, collectors, order, pool);
  return result;
}

// Whatever `out` held is cleared first, so references into its earlier families must not be used
// after this call.
void GatherInto(Gathering& out, std::span<const Collector* const> collectors, SampleOrder* order,
                StoragePool* pool) {
  Gatherer gatherer(StorageOf(out, pool));
  for (const Collector* collector : collectors) collector->Collect(gatherer);
  gatherer.Finish(order);
}

// A record with errors does not count, so Regather clears it and gathers anew instead of comparing
// against it.
bool IsRecorded(const Gathering& gathering) {
  const GatherStorage* storage = gathering.storage();
  return storage != nullptr && (storage->phase == Phase::Recorded || storage->phase == Phase::Resting) &&
         storage->errors.empty();
}

bool TooLargeToKeep(const Gathering& gathering) {
  // Only the arena counts here, and a capacity of exactly kMostKept is still kept.
  return gathering.storage() != nullptr && gathering.storage()->arena.capacity() > StoragePool::kMostKept;
}

bool Regather(Gathering& record, const Collector& collector, SampleOrder* order, StoragePool* pool) {
  // Decided before StorageOf can run, since that clears the storage. A usable record goes to the
  // gatherer uncleared, because its content is what the new samples are compared with.
  const bool compare = IsRecorded(record);
  Gatherer gatherer(compare ? *record.storage() : StorageOf(record, pool), compare);
  collector.Collect(gatherer);
  gatherer.Finish(order);
  return gatherer.Unchanged();
}

// A resting record still passes IsRecorded if it has no errors, so a later Regather can compare
// against it without waking it first.
void Rest(Gathering& gathering) {
  if (GatherStorage* storage = gathering.storage()) storage->Rest();
}

void WakeWhole(Gathering& gathering, SampleOrder* order) {
  if (GatherStorage* storage = gathering.storage()) Gatherer::WakeWhole(*storage, order);
}

std::size_t HeldBytes(const Gathering& gathering) {
  return gathering.storage() != nullptr ? gathering.storage()->HeldBytes() : 0;
}

}  // namespace metrics
