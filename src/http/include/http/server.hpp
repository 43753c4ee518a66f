// The listener: HTTP/1.1 and 1.0, keep-alive and pipelining; each connection is served on a
// thread of its own, so a slow client (or one that never finishes its TLS handshake) never
// holds up another. What a crowd of clients may hold of it (connections and threads, memory
// for requests in progress, time, password checks) is bounded by its limits (limits.hpp).
// Plain HTTP, unless a web configuration file asks for TLS, client certificates, passwords or
// extra headers (web_config.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/handler.hpp"
#include "http/limits.hpp"

namespace http {

class WebConfig;
struct Crowd;

class Server {
 public:
  // Without `webConfig`, the port is plain HTTP and open to every client.
  explicit Server(Handler handler, std::shared_ptr<WebConfig> webConfig = nullptr, ServerLimits limits = {});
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
  // goes to standard error and accepting starts again after a growing pause. Nor is the
  // ceiling on connections: a connection is closed to make room, or the newcomer refused.
  std::string serve();
  // Stops accepting: serve() returns. Connections being served carry on to their end.
  void close();

  // Connections being served now, accepted by this server.
  std::size_t connections() const;
  // Waits until no connection of this server is being served (its thread has let go of
  // everything it used), at most `limit`; true when none is.
  bool waitForConnectionsToEnd(std::chrono::milliseconds limit) const;
  // Bytes that requests in progress hold beyond their connections' allowances.
  std::size_t memoryHeld() const;

 private:
  // Answers a connection that finds no room and closes it.
  void turnAway(int client);

  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<WebConfig> webConfig_;
  // The budgets, shared with the connections' threads, which may outlive the server.
  std::shared_ptr<Crowd> crowd_;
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
