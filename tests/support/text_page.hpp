// Turns a gathering into the text a scraper would read, through the metrics library's own
// writers, so that the tests check the page itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"

namespace inventory_test {

class CapturedResponse : public http::ResponseWriter {
 public:
  void setHeader(std::string_view, std::string_view) override {}
  void writeHeader(int code) override {
    if (!status) status = code;
  }
  bool write(std::string_view bytes) override {
    body += bytes;
    return true;
  }
  bool started() const override { return !body.empty(); }

  std::optional<int> status;
  std::string body;
};

// The families of the gathering in the text format, as the metrics page writes them.
inline std::string textPage(const metrics::Gathering& gathering) {
  CapturedResponse response;
  metrics::WriteTextPage(gathering, response);
  return response.body;
}

}  // namespace inventory_test
