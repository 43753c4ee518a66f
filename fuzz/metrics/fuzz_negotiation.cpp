// Feeds arbitrary Accept and Accept-Encoding values to the negotiation, checking that it never
// fails and that its answers keep to their rules.
//
// Input: the Accept value, a line feed, then the Accept-Encoding value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/negotiation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  std::string_view accept = input.substr(0, split);
  std::string_view encoding = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

  metrics::Format format = metrics::NegotiateFormat(accept);
  // A protobuf format can only come from a header that names it.
  if (format != metrics::Format::Text && accept.find("application") == std::string_view::npos) std::abort();
  if (metrics::ContentType(format).empty()) std::abort();

  // Gzip is chosen only when the header holds the word, and always for the bare word.
  bool gzip = metrics::AcceptsGzip(encoding);
  if (gzip && encoding.find("gzip") == std::string_view::npos) std::abort();
  if (!metrics::AcceptsGzip("gzip")) std::abort();
  return 0;
}
