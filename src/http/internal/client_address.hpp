// Who a connection comes from, as the server's limits count clients (internal to the server).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace http {

// An IPv4 address (also when it reaches an IPv6 socket as ::ffff:a.b.c.d), or the /64 network
// of an IPv6 address: a single IPv6 host is usually given a whole /64, so counting its
// addresses one by one would let one client pass for millions. Anything else (a local
// socket) is one client.
struct ClientAddress {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  static ClientAddress of(const sockaddr_storage& address);
  bool operator==(const ClientAddress&) const = default;
};

struct ClientAddressHash {
  std::size_t operator()(const ClientAddress& a) const noexcept {
    return std::hash<std::uint64_t>()(a.high * 0x9e3779b97f4a7c15ULL ^ a.low);
  }
};

// The address in text, e.g. "127.0.0.2" or "2001:db8::1"; "?" for anything else.
std::string addressText(const sockaddr_storage& address);

}  // namespace http
