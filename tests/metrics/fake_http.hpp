// A ResponseWriter that records what a handler sends, and helpers to make requests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace metrics::testing {

// Moves one way through its stages: headers can change until a status is set, the body then grows
// with write(), and once the limit is crossed only the count of refused writes still changes.
// Nothing resets it, so a second response needs a new object.
class FakeResponseWriter : public http::ResponseWriter {
 public:
  FakeResponseWriter() = default;
  // A client that goes away once `limit` body bytes have been accepted.
  explicit FakeResponseWriter(std::size_t limit) : limit_(limit) {}

  void setHeader(std::string_view name, std::string_view value) override {
    if (!status_) headers_[std::string(name)] = std::string(value);
  }
  void writeHeader(int status) override {
    if (!status_) status_ = status;
  }
  bool write(std::string_view bytes) override {
    if (!status_) status_ = 200;
    if (gone_) {
      ++writesAfterGone_;
      return false;
    }
    // Filling the limit exactly still succeeds. With limit 10 and 8 bytes stored, a write of 5
    // keeps 2, returns false and adds nothing to chunkSizes_. The subtraction cannot wrap, because
    // the body never outgrows the limit.
    if (limit_ && body_.size() + bytes.size() > *limit_) {
      body_.append(bytes.substr(0, *limit_ - body_.size()));
      gone_ = true;
      return false;
    }
    body_.append(bytes);
    chunkSizes_.push_back(bytes.size());
    return true;
  }

  // Setting a status alone leaves this false; it takes body bytes or a lost client.
  bool started() const override { return !body_.empty() || gone_; }

  // Gives 0 until writeHeader() or write() has set a status.
  int status() const { return status_.value_or(0); }
  // Names must match in case too. A missing header and an empty one both give "", which
  // hasHeader() tells apart.
  std::string header(const std::string& name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? std::string() : it->second;
  }
  bool hasHeader(const std::string& name) const { return headers_.count(name) != 0; }
  const std::string& body() const { return body_; }
  const std::vector<std::size_t>& chunkSizes() const { return chunkSizes_; }
  int writesAfterGone() const { return writesAfterGone_; }

 private:
  std::optional<std::size_t> limit_;
  std::optional<int> status_;
  std::map<std::string, std::string> headers_;
  std::string body_;
  std::vector<std::size_t> chunkSizes_;
  int writesAfterGone_ = 0;
  bool gone_ = false;
};

inline http::Request MakeRequest(std::vector<std::pair<std::string, std::string>> headers = {},
                                 std::string method = "GET") {
  http::Request request;
  request.method = std::move(method);
  request.target = "/metrics";
  request.path = "/metrics";
  request.headers = std::move(headers);
  return request;
}

}  // namespace metrics::testing
