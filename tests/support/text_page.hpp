// Turns a gathering into the text a scraper would read, through the metrics library's own
// writer, so that the tests check the page itself.
#pragma once

#include <string>

#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "support/fake_response_writer.hpp"

namespace testsupport {

// The families of the gathering in the text format, as the metrics page writes them.
inline std::string textPage(const metrics::Gathering& gathering) {
  httptest::FakeResponseWriter response;
  metrics::WriteTextPage(gathering, response);
  return response.body;
}

}  // namespace testsupport
