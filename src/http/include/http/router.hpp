// Dispatches requests to handlers by exact path.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace http {

// Routes are tried in the order they were added; a route's path must equal the request's
// percent-decoded path byte for byte, whatever the method. A request path that is not in
// clean form is redirected (301) to its clean form before any route is tried, and a path
// that no route takes answers 404. The route table is only read while serving, so one
// router may serve any number of connections at once.
class Router {
 public:
  void add(std::string path, Handler handler);
  void serve(const Request& request, ResponseWriter& writer) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// The plain 404 answer.
void notFound(const Request& request, ResponseWriter& writer);

}  // namespace http
