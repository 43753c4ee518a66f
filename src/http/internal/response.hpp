// How one answer goes on the wire (internal to the server).
//
// Small answers are buffered and sent whole with a Content-Length. Once the body passes
// kBufferLimit bytes the head goes out and the body follows in chunks (HTTP/1.1) or, for an
// HTTP/1.0 client, until the connection closes. The framing headers (Content-Length,
// Transfer-Encoding, Connection) are the server's own; a handler's values for them are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace http {

inline constexpr size_t kBufferLimit = 4096;

// Sends bytes to the client; false once the client is gone.
using SendFunction = std::function<bool(std::string_view)>;

class ResponseStream final : public ResponseWriter {
 public:
  // `version` is 10 or 11; `keepAlive` whether the client asked to keep the connection.
  ResponseStream(SendFunction send, unsigned version, bool keepAlive, bool headRequest);

  void setHeader(std::string_view name, std::string_view value) override;
  void writeHeader(int status) override;
  bool write(std::string_view bytes) override;

  // Completes the answer; false when the client has gone.
  bool finish();
  bool started() const override { return headSent_ || gone_; }
  // Whether the connection may carry another request after this answer.
  bool keepsConnection() const { return keepAlive_ && !untilClose_ && !gone_; }

 private:
  bool bodyAllowed() const;
  std::string head(bool withLength, size_t length, bool chunked);
  bool send(std::string_view bytes);
  bool flushChunk();

  SendFunction send_;
  unsigned version_;
  bool keepAlive_;
  bool headRequest_;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string buffer_;
  size_t headBodyBytes_ = 0;  // what a handler wrote for a HEAD request
  bool headSent_ = false;
  bool chunked_ = false;
  bool untilClose_ = false;
  bool gone_ = false;
};

// The first line of an answer, e.g. "HTTP/1.1 308 Permanent Redirect".
std::string statusLine(int status);

// A fixed answer of the server itself (400, 431...), sent before closing the connection:
// `extraHeaders` after its own, and the body "<status> <reason>" unless one is given.
std::string plainErrorAnswer(int status,
                             const std::vector<std::pair<std::string, std::string>>& extraHeaders = {},
                             std::string_view body = {});

}  // namespace http
