// The standard process metrics (process_cpu_seconds_total, process_open_fds, ...), read from
// the process's own entries under /proc at every gathering.
#pragma once

#include <memory>
#include <string>

#include "metrics/collector.hpp"

namespace metrics {

// `procRoot` is where the proc file system is mounted; tests point it at a directory of their
// own. When it cannot be opened at creation, the collector never sends a sample.
std::shared_ptr<Collector> NewProcessCollector(std::string procRoot = "/proc");

}  // namespace metrics
