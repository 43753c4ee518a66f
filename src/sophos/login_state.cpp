/*
 * Guards login values shared between threads with a mutex per object; readers receive copies.
 */
#include "internal/login_state.hpp"

#include <utility>

namespace sophos {

std::string SharedText::Load() const {
  std::shared_ptr<const std::string> current;
  {
    std::lock_guard guard(lock_);
    // Keeps the text alive for the copy made after unlocking, even if Store replaces it meanwhile.
    current = value_;
  }
  return *current;
}

void SharedText::Store(std::string value) {
  auto next = std::make_shared<const std::string>(std::move(value));
  std::lock_guard guard(lock_);
  // The old text leaves in next, which is destroyed after guard and so released outside the lock.
  value_.swap(next);
}

void LoginRecord::succeeded(std::chrono::system_clock::time_point at) {
  std::lock_guard guard(lock_);
  values_.lastSuccess = at;
  values_.failingSince.reset();
  values_.failure.clear();
}

void LoginRecord::failed(std::chrono::system_clock::time_point at, std::string why) {
  std::lock_guard guard(lock_);
  // Later failures keep the first one's time until a success resets it.
  if (!values_.failingSince) values_.failingSince = at;
  values_.failure = std::move(why);
}

LoginRecord::Values LoginRecord::values() const {
  std::lock_guard guard(lock_);
  return values_;
}

}  // namespace sophos
