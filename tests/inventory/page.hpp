// Turns a gathering into the text a scraper would read, through the metrics library's own
// writers, so that the tests check the page itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.hpp"
#include "metrics/body_writer.hpp"
#include "metrics/page_writers.hpp"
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
  auto writer = std::make_unique<metrics::BodyWriter>();
  writer->Start(response, false);
  for (const metrics::Family& family : gathering.families()) {
    metrics::WriteTextFamily(*writer, family);
    writer->Flush();
  }
  writer->Finish();
  return response.body;
}

}  // namespace inventory_test
