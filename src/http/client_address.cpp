/*
 * Turns a socket address into a key for counting connections and password attempts per client, and
 * into text for log lines.
 */
#include "internal/client_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace http {
namespace {

std::uint64_t bigEndian(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

ClientAddress ClientAddress::of(const sockaddr_storage& address) {
  ClientAddress client;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    client.low = 0xffff00000000ULL | ntohl(v4.sin_addr.s_addr);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      client.low = bigEndian(v6.sin6_addr.s6_addr + 8);
    } else {
      // Only the first 64 bits are kept, so all addresses within one /64 share a key.
      client.high = bigEndian(v6.sin6_addr.s6_addr);
      client.low = 1;  // apart from every IPv4 address
    }
  }
  return client;
}

std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  // The text is still empty for a family other than IPv4 and IPv6.
  return text[0] ? std::string(text) : std::string("?");
}

}  // namespace http
