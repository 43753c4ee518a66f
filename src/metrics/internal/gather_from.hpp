// The gathering itself, for the registry and the kept families: run collectors, check and
// sort what they send.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "metrics/collector.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// The order in which a collector's samples came out of its last gathering: their arrival
// numbers, sorted. A collector that sends the same series in the same order as before (its
// values may have moved) comes out in that order again; a gathering given it checks it in one
// pass instead of sorting, and sorts only when the check fails. Either way it leaves the order
// it found (or an empty one when samples were rejected as they came).
using SampleOrder = std::vector<std::uint32_t>;

// Runs the collectors in the order given and returns their checked, sorted families; with
// `order`, as described above.
Gathering GatherFrom(std::span<const Collector* const> collectors, SampleOrder* order = nullptr);

// Why a descriptor cannot be used, or an empty text.
std::string DescError(const Desc& desc);

}  // namespace metrics
