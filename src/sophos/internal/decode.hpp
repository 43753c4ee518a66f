// Decoding of the API's JSON answers into the records of sophos/records.hpp.
//
// Each overload resets `out`, decodes `body` into it and returns an empty text on success or a
// message naming what failed (with the path of the offending key) otherwise; on failure `out`
// may be partly filled and must be discarded. No exception leaves these functions. One
// decoder may decode on several threads at once.
//
// A firewall, endpoint or alert answer's texts and lists live in `out.Pool`: the pool given there before the
// call (so that the pages of one listing share one), or else a new one (for an alert answer,
// one that does not intern: its pages are counted and dropped).
//
// Rules:
//  - the body is exactly one JSON document, followed by nothing but white space;
//  - a key selects the field with exactly that JSON key, or else the field whose key equals it
//    ignoring letter case; keys no field names are skipped; when a key occurs more than once
//    in an object, the last occurrence decides the field's value;
//  - a value of the wrong JSON type fails the whole decoding; null leaves the empty value;
//  - integers are written without fraction or exponent and fit in a signed 64-bit integer;
//  - timestamps are RFC 3339 texts;
//  - texts are unescaped and made valid UTF-8: every byte that does not belong to a valid UTF-8
//    sequence, and every escaped surrogate that is not part of a pair, becomes U+FFFD.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/wire.hpp"
#include "sophos/records.hpp"

namespace sophos {

class Decoder {
 public:
  // Decodes as many answers at once as there are cores.
  Decoder();
  // Decodes at most `parsings` answers at once (at least one); the others wait their turn.
  explicit Decoder(std::size_t parsings);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::string Decode(std::string_view body, resultGetTenants& out) const;
  std::string Decode(std::string_view body, resultGetFirewalls& out) const;
  std::string Decode(std::string_view body, resultGetEndpoints& out) const;
  std::string Decode(std::string_view body, resultGetAlerts& out) const;
  std::string Decode(std::string_view body, returnLogin& out) const;
  std::string Decode(std::string_view body, returnWhoami& out) const;

  // A decoder keeps its parsing buffers between answers (in use or not, one set for each
  // answer it may decode at once, each several times the largest answer parsed). This frees
  // those not in use, for when no more answers are expected for a while.
  void ReleaseBuffers() const;

  struct Stock;

 private:
  const std::unique_ptr<Stock> stock_;
};

}  // namespace sophos
