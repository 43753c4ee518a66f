/*
 * Turns a listen address such as ":8080" into a listening TCP socket, or into an error text that
 * says which step failed. The address is split first, then its port is resolved, then its host: an
 * empty host means a socket on all interfaces, another goes through the system's name lookup. Both
 * ways end in the same bind-and-listen step, whose open descriptor passes to the caller. The two
 * queries at the end ask the system where a socket was really bound, which matters when port 0 was
 * asked for.
 */
#include "internal/listener.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace http {
namespace {

std::string listenError(std::string_view address, std::string_view what) {
  return "listen tcp " + std::string(address) + ": " + std::string(what);
}

// The port number for a port text: decimal digits up to 65535, or a service name known to
// the system. The system's own lookup would silently wrap numbers above 65535.
bool resolvePort(const std::string& port, uint16_t& number, std::string& error) {
  // An empty port, as in "localhost:", counts as 0, for which the system picks a free port at
  // bind; localPort then tells which.
  if (port.empty()) {
    number = 0;
    return true;
  }
  bool digitsOnly = port.find_first_not_of("0123456789") == std::string::npos;
  if (digitsOnly) {
    unsigned long value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so the value stays small however long the text is: "65536" fails
      // on its last digit, "0080" gives 80.
      if (value > 65535) {
        error = "invalid port " + port;
        return false;
      }
    }
    number = static_cast<uint16_t>(value);
    return true;
  }
  // A name only: the system's numeric reading would also take " 80" or "+80".
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  // A name that is not found can still return 0, with `found` left null, so both are tested.
  if (getservbyname_r(port.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
      found == nullptr) {
    error = "unknown port " + port;
    return false;
  }
  number = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

// Binds and listens; on failure closes the socket and says which step failed.
Listener bindAndListen(int family, const sockaddr* address, socklen_t length, bool dualStack,
                       std::string_view text) {
  Listener listener;
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    listener.systemError = errno;
    listener.error = listenError(text, std::string("socket: ") + std::strerror(errno));
    return listener;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Must come before bind. With IPV6_V6ONLY off, the one IPv6 socket takes IPv4 clients too.
  if (dualStack) {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (bind(fd, address, length) != 0) {
    // errno is kept before close(), which may change it; listenEverywhere decides from this number
    // whether to try IPv4.
    listener.systemError = errno;
    listener.error = listenError(text, std::string("bind: ") + std::strerror(errno));
    close(fd);
    return listener;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    listener.systemError = errno;
    listener.error = listenError(text, std::string("listen: ") + std::strerror(errno));
    close(fd);
    return listener;
  }
  listener.fd = fd;
  return listener;
}

// Tries one socket for both IPv6 and IPv4, and falls back to IPv4 alone just when the system lacks
// IPv6. Another failure, such as a port in use, is returned as it is.
Listener listenEverywhere(uint16_t port, std::string_view text) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_any;
  v6.sin6_port = htons(port);
  Listener listener = bindAndListen(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6, true, text);
  int error = listener.systemError;
  bool noIPv6 = error == EAFNOSUPPORT || error == EADDRNOTAVAIL || error == EPROTONOSUPPORT;
  if (listener.fd >= 0 || !noIPv6) return listener;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_ANY);
  v4.sin_port = htons(port);
  return bindAndListen(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4, false, text);
}

}  // namespace

// An IPv6 host needs its brackets: "[::1]:80" gives host "::1" and port "80", while "::1:80" has
// too many colons. Host and port may each come out empty, as in ":80"; they are filled in only
// when there is no error.
HostPort splitHostPort(std::string_view address) {
  HostPort result;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) {
      result.error = "missing ']' in address";
    } else if (close + 1 == address.size()) {
      result.error = "missing port in address";
    } else if (address[close + 1] != ':') {
      // "[::1]x" has no colon after the bracket, so its port is missing; "[::1]x:80" reports too
      // many colons.
      result.error = address.find(':', close + 1) == std::string_view::npos ? "missing port in address"
                                                                            : "too many colons in address";
    } else if (address.find(':', close + 2) != std::string_view::npos) {
      result.error = "too many colons in address";
    } else {
      result.host = std::string(address.substr(1, close - 1));
      result.port = std::string(address.substr(close + 2));
    }
    return result;
  }
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    result.error = "missing port in address";
  } else if (address.substr(0, colon).find(':') != std::string_view::npos) {
    result.error = "too many colons in address";
  } else if (address.substr(0, colon).find_first_of("[]") != std::string_view::npos ||
             address.substr(colon + 1).find_first_of("[]") != std::string_view::npos) {
    result.error = "unexpected bracket in address";
  } else {
    result.host = std::string(address.substr(0, colon));
    result.port = std::string(address.substr(colon + 1));
  }
  return result;
}

Listener openListener(std::string_view address) {
  HostPort parts = splitHostPort(address);
  if (!parts.error.empty()) return {-1, "listen tcp: address " + std::string(address) + ": " + parts.error};
  uint16_t port = 0;
  std::string portError;
  if (!resolvePort(parts.port, port, portError)) return {-1, listenError(address, portError)};
  if (parts.host.empty()) return listenEverywhere(port, address);

  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The lookup gets the host alone, since resolvePort has already read the port; the port is
  // written into the result below, in network byte order. Only the first address found is used.
  int status = getaddrinfo(parts.host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    std::string what = "lookup ";
    what.append(parts.host).append(": ").append(gai_strerror(status));
    return {-1, listenError(address, what)};
  }
  if (found->ai_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_port = htons(port);
  }
  Listener listener = bindAndListen(found->ai_family, found->ai_addr, found->ai_addrlen, false, address);
  // The address that bindAndListen reads belongs to `found`, so it is freed only afterwards.
  freeaddrinfo(found);
  return listener;
}

// An IPv6 address is put in brackets to keep its colons apart from the port's, as in "[::]:8080".
// Gives "?" when the system cannot tell.
std::string localAddressText(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  char host[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    std::string text = "[";
    text.append(host).append("]:").append(std::to_string(ntohs(v6->sin6_port)));
    return text;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

int localPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace http
