// A minimal reader of the protobuf wire format, written apart from the encoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace metrics::testing {

struct WireReader {
  std::string_view data;
  bool failed = false;

  bool done() const { return data.empty() || failed; }
  std::uint64_t Varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (data.empty()) break;
      auto b = static_cast<std::uint8_t>(data[0]);
      data.remove_prefix(1);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    failed = true;
    return 0;
  }
  std::string_view Bytes() {
    std::uint64_t n = Varint();
    if (n > data.size()) {
      failed = true;
      return {};
    }
    std::string_view out = data.substr(0, n);
    data.remove_prefix(n);
    return out;
  }
  double Fixed64() {
    if (data.size() < 8) {
      failed = true;
      return 0;
    }
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<std::uint8_t>(data[i]);
    data.remove_prefix(8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
};

}  // namespace metrics::testing
