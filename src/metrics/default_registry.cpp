#include "internal/process_collector.hpp"
#include "internal/self_collector.hpp"
#include "log/log.hpp"
#include "metrics/registry.hpp"

namespace metrics {

Registry& DefaultRegistry() {
  // Never destroyed: a scrape may still be running while the process exits.
  static Registry* registry = [] {
    auto* r = new Registry();
    for (auto collector : {NewProcessCollector(), NewSelfCollector()}) {
      std::string error = r->Register(collector);
      if (!error.empty()) logging::Errorf("cannot register a built-in collector: %s", error);
    }
    return r;
  }();
  return *registry;
}

// Created before main so that the registry holds its built-in collectors from the start.
[[maybe_unused]] static Registry& createdAtStart = DefaultRegistry();

}  // namespace metrics
