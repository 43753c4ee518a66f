// The small handlers of the HTTP front besides the metrics page.
#pragma once

#include <string>

#include "http/handler.hpp"

namespace http {

// Answers every request with a permanent redirect (308) to `metricsPath`, made absolute when
// it is a bare path. GET and HEAD also get an HTML Content-Type, and GET a small HTML body
// with a link to the target.
Handler indexRedirectHandler(std::string metricsPath);

// Answers 200 with an empty body and no header of its own.
void debugHandler(const Request& request, ResponseWriter& writer);

}  // namespace http
