// Opening the listening socket for an address text such as ":8080".
#pragma once

#include <string>
#include <string_view>

namespace http {

struct HostPort {
  std::string host;
  std::string port;
  std::string error;  // empty when the address splits well
};

// Splits "host:port", "[v6-host]:port" or ":port". The host may be empty; it may not hold a
// colon unless it is in brackets.
HostPort splitHostPort(std::string_view address);

struct Listener {
  int fd = -1;
  std::string error;    // empty on success
  int systemError = 0;  // the errno of the step that failed, if any
};

// Opens a TCP socket listening on `address`. An empty host means every local address: one
// IPv6 socket that also takes IPv4 connections, or an IPv4 socket where the machine has no
// IPv6. The port is a number or a service name; an empty port picks a free one.
Listener openListener(std::string_view address);

// The local address of a socket as "[::]:8080" or "127.0.0.1:8080", and its port.
std::string localAddressText(int fd);
int localPort(int fd);

}  // namespace http
