/*
 * Gives samples an order by their label values: a fixed-size integer key settles most of it
 * cheaply, and a full comparison is there for samples whose keys are equal.
 */
#include "internal/sample_key.hpp"

#include <algorithm>

#include "internal/names.hpp"

namespace metrics {

// Packs the values in label order, each ended by 00 00, and cuts them off at the key's size. A
// zero byte inside a value becomes 00 01, so a value that ends sorts before one that goes on.
// Values "a" and "b" give 61 00 00 62 and then zeros.
void SortPrefix(const LabelPair* labels, std::uint32_t count, std::uint64_t (&prefix)[kPrefixWords]) {
  constexpr std::size_t kBytes = sizeof prefix;
  unsigned char key[kBytes] = {};  // the 00 00 after each value is already there
  std::size_t k = 0;
  for (std::uint32_t i = 0; i < count && k < kBytes; ++i) {
    const std::string_view value = labels[i].value;
    const std::size_t n = std::min(value.size(), kBytes - k);
    if (!HasNul(value.substr(0, n))) {  // the usual case: copied as it is
      std::memcpy(key + k, value.data(), n);
      k += n;
    } else {
      for (char ch : value) {
        if (k >= kBytes) break;
        key[k++] = static_cast<unsigned char>(ch);
        if (ch == '\0' && k < kBytes) key[k++] = 1;
      }
    }
    k = std::min(k + 2, kBytes);
  }
  for (std::size_t word = 0; word < kPrefixWords; ++word) {
    std::uint64_t v;
    std::memcpy(&v, key + word * 8, 8);
    // Swapping the bytes on a little-endian machine puts the first byte highest, so comparing
    // words as integers compares the text bytewise.
    prefix[word] = __builtin_bswap64(v);
  }
}

// Both samples must have the same number of labels, as a's count indexes b's too. Equal values
// fall back to arrival, which keeps repeated samples in the order they came.
[[gnu::noinline]] bool SampleLessPastPrefix(const KeyedSample& a, const KeyedSample& b) {
  for (std::uint32_t i = 0; i < a.labelCount(); ++i) {
    const std::string_view x = a.labels[i].value, y = b.labels[i].value;
    if (x.data() == y.data() && x.size() == y.size()) continue;  // one copy (see DescState)
    int c = x.compare(y);
    if (c != 0) return c < 0;
  }
  return a.arrival < b.arrival;
}

}  // namespace metrics
