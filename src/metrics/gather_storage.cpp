/*
 * Counts the memory a gathering's storage holds and empties or exchanges its buffers, whose sizes
 * are taken from capacity rather than from the elements in use.
 */
#include "internal/gather_storage.hpp"

namespace metrics {

namespace {

template <class T>
std::size_t MappedSizeOf(const GatherVector<T>& items) {
  return MappedSize(items.capacity() * sizeof(T), Pages::Huge);
}

}  // namespace

std::size_t GatherStorage::BufferBytes() const {
  return arena.capacity() + MappedSizeOf(samples) + MappedSizeOf(familySamples) + MappedSizeOf(descOf);
}

std::size_t GatherStorage::HeldBytes() const { return BufferBytes() + rest.Bytes() + woken.Bytes(); }

void GatherStorage::Clear() {
  EmptyBuffers();
  familyStates.clear();
  descStates.clear();
  // lastValues holds views into the arena that EmptyBuffers has just reset, and valueSlots holds
  // places in lastValues, so both must go with it.
  valueSlots.clear();
  lastValues.clear();
  phase = Phase::Open;
  rest = {};
  woken = {};
  wokenPart = {};
  families.clear();
  errors.clear();
}

void GatherStorage::EmptyBuffers() {
  arena.Reset();
  samples.clear();
  familySamples.clear();
  descOf.clear();
}

void GatherStorage::SwapBuffers(GatherStorage& other) {
  arena.Swap(other.arena);
  samples.swap(other.samples);
  familySamples.swap(other.familySamples);
  descOf.swap(other.descOf);
}

}  // namespace metrics
