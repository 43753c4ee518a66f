/*
 * Finds a request header by name, ignoring case; the first match wins, nullopt if none.
 */
#include "http/handler.hpp"

#include "text/ascii.hpp"

namespace http {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::sameIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace http
