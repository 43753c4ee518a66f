// Statistics of the exporter's own process that the standard process metrics leave out:
//   estate_exporter_build_info            gauge 1, labels version, revision and compiler
//   estate_exporter_threads               operating-system threads of the process
//   estate_exporter_context_switches_total by kind, voluntary or involuntary
//   estate_exporter_heap_in_use_bytes     bytes handed out by the allocator and not yet freed
//   estate_exporter_heap_free_bytes       bytes the allocator holds but has not handed out
//   estate_exporter_heap_system_bytes     bytes the allocator obtained from the system
#pragma once

#include <memory>
#include <string>

#include "metrics/collector.hpp"

namespace metrics {

// `procRoot` as for the process collector.
std::shared_ptr<Collector> NewSelfCollector(std::string procRoot = "/proc");

}  // namespace metrics
