// What a handler sees of one HTTP request and how it answers.
//
// The server gives each request to the router, which gives it to a Handler. A handler sets
// headers, optionally a status (200 when it writes without one), and writes the body in as
// many pieces as it likes; small answers go out with a Content-Length, larger ones chunked
// (or until close for HTTP/1.0). A HEAD request's body is swallowed by the server.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct Request {
  std::string method;     // as received, e.g. "GET"
  std::string target;     // the request-target as received, e.g. "/x/../metrics?a=1"
  std::string path;       // the target's path, percent-decoded
  std::string rawQuery;   // the text after the first "?", as received; empty when none
  bool hasQuery = false;  // true when the target holds a "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

  // The first header line with this name (compared without regard to case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Sets a header, replacing any earlier value of the same name. Ignored once the status
  // line has been sent.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  // Sets the status. Only the first call counts; writing without a call means 200.
  virtual void writeHeader(int status) = 0;
  // Appends body bytes. Returns false once the client has gone; later writes do nothing.
  virtual bool write(std::string_view bytes) = 0;
  // Whether the status has gone out to the client. Until then, a handler that fails is
  // answered 500 by the server instead.
  virtual bool started() const = 0;
};

using Handler = std::function<void(const Request&, ResponseWriter&)>;

}  // namespace http
