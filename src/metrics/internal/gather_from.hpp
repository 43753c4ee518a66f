// The gathering itself, for the registry and the kept families: run collectors, check and
// sort what they send.
#pragma once

#include <span>
#include <string>

#include "metrics/collector.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// Runs the collectors in the order given and returns their checked, sorted families.
Gathering GatherFrom(std::span<const Collector* const> collectors);

// Why a descriptor cannot be used, or an empty text.
std::string DescError(const Desc& desc);

}  // namespace metrics
