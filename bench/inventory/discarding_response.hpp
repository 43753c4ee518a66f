// A response writer for the inventory benchmarks that swallows the page, as a client that
// reads fast would, counting its bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/handler.hpp"

class DiscardingResponse : public http::ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int) override {}
  bool write(std::string_view bytes) override {
    written += bytes.size();
    return true;
  }
  bool started() const override { return written > 0; }
  std::size_t written = 0;
};
