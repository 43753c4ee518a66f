#include "internal/login_state.hpp"

#include <utility>

namespace sophos {

std::string SharedText::Load() const {
  std::shared_ptr<const std::string> current;
  {
    std::lock_guard guard(lock_);
    current = value_;
  }
  return *current;
}

void SharedText::Store(std::string value) {
  auto next = std::make_shared<const std::string>(std::move(value));
  std::lock_guard guard(lock_);
  value_.swap(next);
}

}  // namespace sophos
