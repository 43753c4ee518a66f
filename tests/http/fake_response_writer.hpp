// A ResponseWriter that records what a handler does, for testing handlers without a server.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/handler.hpp"
#include "internal/url.hpp"

namespace httptest {

// The handler under test calls the overrides; the test then reads status, headers and body
// directly.
class FakeResponseWriter : public http::ResponseWriter {
 public:
  void setHeader(std::string_view name, std::string_view value) override {
    if (statusSent_) return;
    // Names are compared exactly, case included, here and in header(). A repeated name keeps its
    // place and takes the new value.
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
    // The first write settles the status as 200 and freezes the headers, even when it brings no
    // bytes.
    if (!statusSent_) writeHeader(200);
    body.append(bytes);
    return true;
  }

  // Goes by the body, so it stays false after writeHeader() alone.
  bool started() const override { return !body.empty(); }

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

 private:
  bool statusSent_ = false;
};

// A request as the server builds it from a request line.
inline http::Request makeRequest(std::string method, std::string target) {
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  // Parses request.target, as the parameter has been moved from. If parsing fails, path and query
  // keep their defaults.
  std::optional<http::Target> parsed = http::parseTarget(request.target);
  if (parsed) {
    request.path = parsed->path;
    request.rawQuery = parsed->rawQuery;
    request.hasQuery = parsed->hasQuery;
  }
  return request;
}

}  // namespace httptest
