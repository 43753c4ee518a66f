#include "metrics/registry.hpp"

namespace metrics {

Registry& DefaultRegistry() {
  static Registry* registry = new Registry();  // never destroyed: scrapes may run during exit
  return *registry;
}

}  // namespace metrics
