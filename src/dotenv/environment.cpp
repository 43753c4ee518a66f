#include <stdlib.h>
#include <unistd.h>

#include <unordered_set>

#include "internal/steps.hpp"

namespace dotenv::internal {
namespace {

// Names present in the environment, whatever their value (the empty one too). The name of an
// entry is its text before the first "="; an entry without "=" counts whole.
std::unordered_set<std::string> presentNames() {
  std::unordered_set<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    names.emplace(text.substr(0, text.find('=')));
  }
  return names;
}

// setenv cannot hold an empty name, a name with "=", or a NUL byte anywhere (C strings).
bool environmentAccepts(const std::string& name, const std::string& value) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos &&
         value.find('\0') == std::string::npos;
}

}  // namespace

void applyToEnvironment(const EnvMap& envMap) {
  const std::unordered_set<std::string> currentEnv = presentNames();
  for (const auto& [name, value] : envMap) {
    if (currentEnv.contains(name)) continue;
    // A pair the environment refuses is skipped quietly; the others are still set.
    if (!environmentAccepts(name, value)) continue;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace dotenv::internal
