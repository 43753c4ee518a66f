/*
 * Sends raw bytes over TCP and cuts the received bytes into HTTP responses. `RawConnection`
 * collects input in `buffer_`, and `readResponse` alternates between `takeResponse`, which removes
 * one whole response from the front, and `readMore`, which appends another block. Bytes after a
 * response stay in the buffer for the next call, which is what makes pipelined answers work.
 * `ended_` records that the peer finished, which is needed to complete a body with no declared
 * length.
 */
#include "raw_http.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

namespace testsupport {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // `std::tolower` is undefined for negative values, so a plain `char` above 127 must be
    // converted first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Dechunks a chunked body starting at `at`; on success sets `end` past the last chunk.
std::optional<std::string> takeChunks(const std::string& bytes, size_t at, size_t& end) {
  std::string body;
  while (true) {
    size_t lineEnd = bytes.find("\r\n", at);
    if (lineEnd == std::string::npos) return std::nullopt;
    size_t size = 0;
    // Sizes are hexadecimal and parsing stops at the first other character, so "1a;x" reads as 26.
    auto parsed = std::from_chars(bytes.data() + at, bytes.data() + lineEnd, size, 16);
    if (parsed.ec != std::errc()) return std::nullopt;
    at = lineEnd + 2;
    if (size == 0) {
      // No trailers are expected: the last chunk is followed by an empty line.
      if (bytes.size() < at + 2) return std::nullopt;
      end = at + 2;
      return body;
    }
    // The line break after the data must have arrived too.
    if (bytes.size() < at + size + 2) return std::nullopt;
    body.append(bytes, at, size);
    at += size + 2;
  }
}

}  // namespace

// Binding to port 0 lets the kernel choose. The socket is closed before returning, so the port is
// not reserved and should be used soon.
int freeTcpPort() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd >= 0) {
    int off = 0;
    // With this option off, the IPv6 socket covers IPv4 as well, so the chosen port is free for
    // both.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ::close(fd);
      return ntohs(address.sin6_port);
    }
    ::close(fd);
  }
  // Fallback for machines where the IPv6 attempt failed; the zeroed address means every IPv4
  // interface. The result is -1 if this fails too.
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// With repeated headers the first one wins; `headerCount` reveals duplicates.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

size_t Response::headerCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& entry : headers) count += sameIgnoringCase(entry.first, name);
  return count;
}

// `bytes` is changed only at the very end, so after an empty result the caller can append more and
// try again.
std::optional<Response> takeResponse(std::string& bytes, bool headRequest, bool ended) {
  size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return std::nullopt;
  Response response;
  size_t lineEnd = bytes.find("\r\n");
  response.statusLine = bytes.substr(0, lineEnd);
  // "HTTP/1.1 200" has 12 characters, with the status digits at positions 9 to 11.
  if (response.statusLine.size() < 12) return std::nullopt;
  std::from_chars(response.statusLine.data() + 9, response.statusLine.data() + 12, response.status);
  // `headEnd` is where the last header's line break starts, so `headEnd + 2` is one past it.
  // Without headers the loop starts at that bound and does not run.
  for (size_t at = lineEnd + 2; at < headEnd + 2;) {
    size_t end = bytes.find("\r\n", at);
    std::string line = bytes.substr(at, end - at);
    size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A line without a colon is kept whole as the name, with an empty value.
    response.headers.emplace_back(line.substr(0, colon), value);
    at = end + 2;
  }
  size_t bodyStart = headEnd + 4;
  size_t end = bodyStart;
  // These answers have no body even if they carry a Content-Length; waiting for one would swallow
  // the next response.
  bool noBody = headRequest || response.status / 100 == 1 || response.status == 204 || response.status == 304;
  if (noBody) {
    end = bodyStart;
  } else if (auto encoding = response.header("Transfer-Encoding"); encoding && *encoding == "chunked") {
    // Chunked framing is tested before Content-Length and so takes precedence.
    response.chunked = true;
    auto body = takeChunks(bytes, bodyStart, end);
    if (!body) return std::nullopt;
    response.body = *body;
  } else if (auto length = response.header("Content-Length")) {
    size_t size = std::stoul(*length);
    if (bytes.size() < bodyStart + size) return std::nullopt;
    response.body = bytes.substr(bodyStart, size);
    end = bodyStart + size;
  } else {
    if (!ended) return std::nullopt;
    response.untilClose = true;
    response.body = bytes.substr(bodyStart);
    end = bytes.size();
  }
  // What remains is the start of the next response, if any.
  bytes.erase(0, end);
  return response;
}

std::unique_ptr<RawConnection> RawConnection::open(int port, std::chrono::milliseconds timeout) {
  return openTo("127.0.0.1", port, timeout);
}

std::unique_ptr<RawConnection> RawConnection::openTo(const std::string& numericHost, int port,
                                                     std::chrono::milliseconds timeout) {
  addrinfo hints{};
  // Numeric host and port only, so no name lookup takes place.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(numericHost.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_ptr<RawConnection> connection;
  while (true) {
    // Each attempt uses a new socket, as one whose `connect` failed cannot be relied on for
    // another. The deadline is checked after the attempt, so at least one is made.
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
      // A stalled server fails the read instead of hanging the test run.
      timeval patience{static_cast<time_t>(kPatience.count() / 1000), 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      connection.reset(new RawConnection(fd));
      break;
    }
    if (fd >= 0) ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  freeaddrinfo(found);
  return connection;
}

RawConnection::~RawConnection() { close(); }

// May be called repeatedly: -1 marks the connection as closed. Bytes already in `buffer_` remain.
void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RawConnection::readMore() {
  if (ended_ || fd_ < 0) return false;
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    // The end of the stream or a reset: nothing more will come. A stall (the receive time
    // limit) only fails this read.
    if (n == 0 || errno == ECONNRESET) ended_ = true;
    return false;
  }
}

std::optional<Response> RawConnection::readResponse(bool headRequest) {
  while (true) {
    // Parsing comes first, so an answer already buffered is returned without touching the socket.
    // After a failed read it is tried again, because `ended_` may just have become true and
    // completed a body that runs until close.
    if (auto response = takeResponse(buffer_, headRequest, ended_)) return response;
    if (!readMore()) return takeResponse(buffer_, headRequest, ended_);
  }
}

bool RawConnection::waitForClose() {
  // Whatever arrives meanwhile stays visible through `pending`. A stall ends the loop with
  // `ended_` still false.
  while (readMore()) {
  }
  return ended_;
}

}  // namespace testsupport
