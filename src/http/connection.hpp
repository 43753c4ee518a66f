// Serving one accepted connection (internal to the server).
#pragma once

#include <memory>

#include "http/handler.hpp"

namespace http {

class WebConfig;

// Reads requests one after another from the connected socket `fd` and answers each through
// `handler`, until the client closes, asks to close, or sends something that is not HTTP.
// Blocks for the life of the connection and closes `fd` at the end. With a web
// configuration, the connection is served as it says when the connection starts: over TLS,
// asking for a listed user's password before any handler runs (401 otherwise), and with its
// headers on every answer.
// Nothing that happens on the connection escapes it: a failure while reading is answered
// 400, 431 or 500 and a handler's failure 500 (when its answer has not started), and the
// connection ends; the process and the other connections carry on.
void serveConnection(int fd, std::shared_ptr<const Handler> handler,
                     std::shared_ptr<WebConfig> webConfig) noexcept;

// Sets up, once, what every connection's socket shares (its descriptors among them), so that
// connections accepted while the process is out of descriptors need none of their own beyond
// the socket. The server calls it before it accepts; serveConnection calls it too.
void prepareConnections();

// The largest request head accepted; a larger one is answered 431.
inline constexpr unsigned kHeaderLimit = 1 << 20;
// The longest name, and the longest value, of one header field; a longer one is answered 431.
// (65,535 less the two bytes of ": " that the field list keeps with each name.)
inline constexpr unsigned kFieldLimit = 65'533;

}  // namespace http
