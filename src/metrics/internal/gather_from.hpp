// The gathering itself, for the registry and the kept families: run collectors, check and
// sort what they send, gather a collector again from its first change, and let its last
// gathering rest between scrapes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "metrics/collector.hpp"
#include "metrics/registry.hpp"

namespace metrics {

class StoragePool;

// The order in which a collector's samples came out of its last gathering: their arrival
// numbers, sorted. A collector that sends the same series in the same order as before (its
// values may have moved) comes out in that order again; a gathering given it checks it in one
// pass instead of sorting, and sorts only when the check fails. Either way it leaves the order
// it found (or an empty one when samples were rejected as they came).
using SampleOrder = std::vector<std::uint32_t>;

// Runs the collectors in the order given and returns their checked, sorted families; with
// `order`, as described above. Its storage comes from `pool` when there is one, and goes back
// to it when the gathering ends.
Gathering GatherFrom(std::span<const Collector* const> collectors, SampleOrder* order = nullptr,
                     StoragePool* pool = nullptr);

// The same, into `out`: the storage of the gathering it held before is reused, what it held
// dropped; `pool` gives the storage when it held none.
void GatherInto(Gathering& out, std::span<const Collector* const> collectors, SampleOrder* order,
                StoragePool* pool = nullptr);

// A gathering given an order (see SampleOrder) that found it still sorted and kept every sample
// is recorded.
bool IsRecorded(const Gathering& gathering);
// Whether the gathering's storage has grown past what is held between gatherings.
bool TooLargeToKeep(const Gathering& gathering);
// Gathers the collector again into `record`, with `order` and `pool` as GatherInto. When
// `record` is recorded and the collector sends the very same samples in the same order
// (descriptors, label values, value bits), it is left as it was and the result is true: a
// gathering would give the families it holds. Otherwise `record` becomes the new gathering,
// reusing the samples it held up to the first that differs, and the result is false.
bool Regather(Gathering& record, const Collector& collector, SampleOrder* order, StoragePool* pool = nullptr);

// Makes a gathering rest between scrapes when it kept every sample sent, without rejections: its
// samples go into a compact form and its buffers back to its pool, and it is then recorded
// (a later Regather compares with it, and takes up the samples again from the first that
// differs). Its families are gone until WakeWhole; any other gathering is left as it is.
void Rest(Gathering& gathering);
// A resting gathering given its families again, as they were; `order` as for GatherFrom.
// Nothing for one that is not resting.
void WakeWhole(Gathering& gathering, SampleOrder* order);

// The bytes a gathering holds for its samples, whole or at rest. For tests.
std::size_t HeldBytes(const Gathering& gathering);

}  // namespace metrics
