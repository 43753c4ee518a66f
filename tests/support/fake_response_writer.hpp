// The one fake of http::ResponseWriter: it records what a handler does, for testing handlers
// without a server. What it records is what a server would send: the first status (200 when
// the handler writes without one), the headers set before it, and the body.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace httptest {

using Headers = std::vector<std::pair<std::string, std::string>>;

class FakeResponseWriter : public http::ResponseWriter {
 public:
  FakeResponseWriter() = default;
  // A client that goes away once `limit` body bytes have been accepted.
  explicit FakeResponseWriter(std::size_t limit) : limit_(limit) {}

  void setHeader(std::string_view name, std::string_view value) override {
    if (statusSent_) return;
    for (auto& [key, existing] : headers) {
      if (key == name) {
        existing = value;
        return;
      }
    }
    headers.emplace_back(name, value);
  }
  void writeHeader(int code) override {
    if (statusSent_) return;
    status = code;
    statusSent_ = true;
  }
  bool write(std::string_view bytes) override {
    if (!statusSent_) writeHeader(200);
    if (gone_) {
      ++writesAfterGone;
      return false;
    }
    if (limit_ && body.size() + bytes.size() > *limit_) {
      body.append(bytes.substr(0, *limit_ - body.size()));
      gone_ = true;
      return false;
    }
    body.append(bytes);
    chunkSizes.push_back(bytes.size());
    return true;
  }
  // The status counts as sent with the first body bytes, or once the client has gone.
  bool started() const override { return !body.empty() || gone_; }

  // The value of the header of exactly this name, if it was set.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  int status = 0;   // 0 until the handler sets one or writes
  Headers headers;  // in the order first set
  std::string body;
  std::vector<std::size_t> chunkSizes;  // of the writes accepted whole
  int writesAfterGone = 0;

 private:
  std::optional<std::size_t> limit_;
  bool statusSent_ = false;
  bool gone_ = false;
};

// A request as the server builds it from a request line and header fields, for a target of
// the plain form "/path" or "/path?query" (no percent escapes): the HTTP module's own tests
// read other targets with the server's parser.
inline http::Request makeRequest(std::string method, std::string target, Headers headers = {}) {
  if (!target.starts_with('/') || target.find('%') != std::string::npos) {
    throw std::invalid_argument("makeRequest takes a plain \"/path?query\" target, not " + target);
  }
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  const std::size_t query = request.target.find('?');
  request.path = request.target.substr(0, query);
  request.hasQuery = query != std::string::npos;
  if (request.hasQuery) request.rawQuery = request.target.substr(query + 1);
  return request;
}

// A request for the metrics page.
inline http::Request scrapeRequest(Headers headers = {}, std::string method = "GET") {
  return makeRequest(std::move(method), "/metrics", std::move(headers));
}

}  // namespace httptest
