// Talking HTTP/1.x to a server byte for byte: what a test sends is exactly what goes on the
// wire, and every answer is parsed with its framing (Content-Length, chunked, or until close)
// kept visible, so tests can check keep-alive, pipelining and the headers as sent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.hpp"

namespace testsupport {

// A TCP port that nothing listened on a moment ago, on every local address.
int freeTcpPort();

struct Response {
  std::string statusLine;  // e.g. "HTTP/1.1 200 OK"
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;                                          // de-chunked
  bool chunked = false;
  bool untilClose = false;  // the body was ended by the server closing the connection

  // The value of the only header with this name (any case); empty when absent.
  std::optional<std::string> header(std::string_view name) const;
  size_t headerCount(std::string_view name) const;
};

// Parses one complete response from the front of `bytes` and removes it from there. Empty
// when `bytes` does not yet hold a whole response. `headRequest`: the answer has no body.
// `ended`: no more bytes will come (a body without length ends here).
std::optional<Response> takeResponse(std::string& bytes, bool headRequest, bool ended);

class RawConnection {
 public:
  // Connects to the local host on `port`, trying again until the server accepts or the time
  // runs out (a server may log that it starts before it listens).
  static std::unique_ptr<RawConnection> open(int port, std::chrono::milliseconds timeout = kPatience);
  // The same towards a given numeric address, e.g. "::1".
  static std::unique_ptr<RawConnection> openTo(const std::string& numericHost, int port,
                                               std::chrono::milliseconds timeout = kPatience);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes);
  // Reads the next answer; empty when the connection ends or stalls before it is complete.
  std::optional<Response> readResponse(bool headRequest = false);
  // True when the server closes the connection (after any bytes still unread).
  bool waitForClose();
  // Bytes received but not yet taken by readResponse.
  const std::string& pending() const { return buffer_; }
  void close();
  int fd() const { return fd_; }

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  bool readMore();  // false at the end of the stream or on a stall

  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace testsupport
