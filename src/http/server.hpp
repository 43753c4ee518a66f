// The listener: HTTP/1.1 and 1.0, keep-alive and pipelining, no time limits and no limit on
// connections; each connection is served on a thread of its own, so a slow client (or one
// that never finishes its TLS handshake) never holds up another. Plain HTTP, unless a web
// configuration file asks for TLS, client certificates, passwords or extra headers
// (web_config.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/handler.hpp"

namespace http {

class WebConfig;

class Server {
 public:
  // Without `webConfig`, the port is plain HTTP and open to every client.
  explicit Server(Handler handler, std::shared_ptr<WebConfig> webConfig = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket for `address`: "host:port", or ":port" for every local
  // address. Returns the error text, empty on success.
  std::string listen(std::string_view address);
  // The port listened on (useful after listening on ":0"); -1 before listening.
  int port() const;
  // Accepts and serves connections until the listener fails or is closed, and returns why.
  // A passing failure to accept (no descriptor free, for example) is not an end: a notice
  // goes to standard error and accepting starts again after a growing pause.
  std::string serve();
  // Stops accepting: serve() returns. Connections being served carry on to their end.
  void close();

  // Connections being served now, accepted by this server.
  std::size_t connections() const;
  // Waits until no connection of this server is being served (its thread has let go of
  // everything it used), at most `limit`; true when none is.
  bool waitForConnectionsToEnd(std::chrono::milliseconds limit) const;

  // The count of connections being served, shared with their threads, which may outlive the
  // server.
  class Connections;

 private:
  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<WebConfig> webConfig_;
  std::shared_ptr<Connections> connections_;
  int fd_ = -1;
  std::atomic<bool> closed_{false};
};

// Listens on `address` and serves with `handler` for the life of the process; returns the
// error text when listening fails or the listener stops.
std::string listenAndServe(std::string_view address, Handler handler,
                           std::shared_ptr<WebConfig> webConfig = nullptr);

// The listen address for a host and a port: ":port" for an empty host, "[host]:port" for an
// IPv6 address, "host:port" otherwise.
std::string joinHostPort(std::string_view host, std::string_view port);

}  // namespace http
