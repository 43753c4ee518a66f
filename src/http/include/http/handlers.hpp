// The small handlers of the HTTP front besides the metrics page.
#pragma once

#include <functional>
#include <string>

#include "http/handler.hpp"

namespace http {

// Answers every request with a permanent redirect (308) to `metricsPath`, made absolute when
// it is a bare path. GET and HEAD also get an HTML Content-Type, and GET a small HTML body
// with a link to the target.
Handler indexRedirectHandler(std::string metricsPath);

// Answers 200 with an empty body and no header of its own.
void debugHandler(const Request& request, ResponseWriter& writer);

// What a probe path says: whether all is well, and one line of text telling so or why not.
struct ProbeState {
  bool ok = false;
  std::string line;  // without its line feed
};

// A probe path for a supervisor (a kubelet, a load balancer): GET and HEAD ask `check`, which
// runs on the request's thread, and are answered 200 when it is ok and 503 otherwise, with its
// line and a line feed as a plain-text body (none for HEAD). Nothing else is done for them;
// other methods get 405 with Allow: GET, HEAD.
Handler probeHandler(std::function<ProbeState()> check);

}  // namespace http
